#pragma once

// A recorded shop day: a fixed script of the calls a laundry shop makes in a
// day, run over HTTP against a backend program, each call written down with
// its request and whole reply, then normalised so two runs compare byte for
// byte (tests/data/shop_day.golden, scripts/shop_day.sh).

#include <string>

namespace velmora::testing {

// Starts `program` (the backend this build made when empty) on a fresh shop,
// runs the day and returns the raw recording. Holds the ports lock while it runs.
std::string record_shop_day(const std::string& program = {});

// The recording with what differs between runs (generated ids, random tokens
// and card numbers, clock readings, dates relative to the run's day) replaced
// by placeholders numbered in order of first appearance.
std::string normalise_shop_day(const std::string& recording);

}  // namespace velmora::testing
