#pragma once

// What the printing actions that print get beside the engine context: the
// print hub and the prints queued for other terminals after the commit.

#include "printing/print_routing.hpp"
#include "tables/crud_context.hpp"

namespace velmora::printing {

struct PrintingContext {
  crud::CrudContext& crud;
  PrintDelivery delivery;
};

}  // namespace velmora::printing
