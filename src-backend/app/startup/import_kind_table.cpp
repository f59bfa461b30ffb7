#include "app/startup/import_kind_table.hpp"

#include "app/bindings/client_import_binding.hpp"
#include "app/bindings/item_import_binding.hpp"

namespace velmora::app {

using imports::ImportOwner;

ImportKinds import_kinds() {
  // owner, job thread, job write, terminal record stored, its text.
  return {{
      {ImportOwner::Items, "items import job", &item_import_job_body, &record_item_import_terminal_status,
       &item_import_terminal_record},
      {ImportOwner::Clients, "clients import job", &client_import_job_body, &record_client_import_terminal_status,
       &client_import_terminal_record},
  }};
}

}  // namespace velmora::app
