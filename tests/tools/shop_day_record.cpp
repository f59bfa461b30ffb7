// Records the shop day against a backend program and writes it, normalised
// (or raw with --raw), to a file or the standard output.
//   velmora-shop-day-record [--backend PROGRAM] [--raw] [OUT]

#include <fstream>
#include <iostream>
#include <string>

#include "shop_day.hpp"

int main(int argc, char** argv) {
  std::string program;
  std::string out;
  bool raw = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--backend" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--raw") {
      raw = true;
    } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
      out = arg;
    } else {
      std::cerr << "usage: velmora-shop-day-record [--backend PROGRAM] [--raw] [OUT]\n";
      return 2;
    }
  }
  try {
    std::string recording = velmora::testing::record_shop_day(program);
    if (!raw) recording = velmora::testing::normalise_shop_day(recording);
    if (out.empty()) {
      std::cout << recording;
    } else {
      std::ofstream file(out, std::ios::binary);
      file << recording;
      if (!file) {
        std::cerr << "cannot write " << out << "\n";
        return 1;
      }
    }
  } catch (const std::exception& failure) {
    std::cerr << "shop day failed: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
