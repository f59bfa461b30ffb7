#pragma once

// The held certificate password after a start that may follow a certificate
// import cut short: the start-up line's passwords put aside until the
// start-up transaction chooses the one of the file the saved settings name.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::app {

struct AppState;

// With pending passwords, or "<installed file>.previous" beside the
// installed file: the held password and the pending ones (the held one
// first) wait as candidates and the held one is empty meanwhile, so nothing
// reads the certificate with a pair not chosen yet; the start-up
// transaction chooses (settle_held_certificate_password, before its
// settings repair). Otherwise the pending ones are wiped and nothing changes.
void hold_certificate_candidates(AppState& state, std::vector<std::string> pending);

// When candidates wait: the file the saved settings name left in force
// (fiscal::settle_certificate_in_force) and the candidate that opens it
// held, the start-up line's own password when none does; the candidates
// wiped. Nothing when none wait.
Result<void> settle_held_certificate_password(AppState& state, crud::CrudContext& ctx);

}  // namespace velmora::app
