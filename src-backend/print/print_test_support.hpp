/*
 * Gives the print tests byte and hex conversion, golden-file comparison, a scratch folder and a
 * path from pixels to decoded text. Golden files are read from the source tree, and an environment
 * variable turns the comparison into a rewrite. For symbol tests, a pixel buffer goes through
 * write_pgm into a TempDir, and zbar_decode then runs the external decoder on that file.
 */
#pragma once

// Helpers shared by the print tests: hex dumps, golden files, PGM images
// and the zbarimg decoder.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::print::testing {

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// Bytes of a hex text such as "1B 40 0A"; other characters are ignored.
inline std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // The high digit waits here, -1 when there is none, so ignored characters may even split a pair:
  // "1 B" gives 1B. A digit left without a partner at the end is dropped.
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10
          : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::filesystem::path testdata_path(std::string_view name) {
  return std::filesystem::path(VELMORA_SOURCE_DIR) / "src-backend/print/testdata" / name;
}

// A file that can't be opened reads as an empty string, so callers that care check that it exists
// first.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Compares with testdata/<name>; VELMORA_UPDATE_GOLDENS=1 rewrites the file.
inline void expect_golden(std::string_view name, std::string_view actual) {
  const auto path = testdata_path(name);
  // Only the exact value "1" switches to rewriting; in that mode nothing is compared and the test
  // passes this point.
  if (const char* update = std::getenv("VELMORA_UPDATE_GOLDENS"); update && std::string(update) == "1") {
    write_file(path, actual);
    return;
  }
  // A failed ASSERT leaves only this helper, and the calling test carries on.
  ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden " << path;
  const std::string expected = read_file(path);
  EXPECT_EQ(expected.size(), actual.size()) << name;
  // Comparing inside EXPECT_TRUE keeps binary printer data out of the failure message.
  EXPECT_TRUE(expected == actual) << "golden differs: " << name;
}

inline void expect_golden(std::string_view name, const std::vector<std::uint8_t>& actual) {
  expect_golden(name, std::string_view(reinterpret_cast<const char*>(actual.data()), actual.size()));
}

// A scratch folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-print-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A grey image (255 white) written as binary PGM, upscaled by `zoom`.
inline void write_pgm(const std::filesystem::path& path, const std::vector<std::uint8_t>& pixels,
                      unsigned width, unsigned height, unsigned zoom = 1) {
  // The header carries the enlarged size, while the pixels are repeated by integer division: with
  // zoom 3, output column 7 reads source column 2.
  std::string data = "P5\n" + std::to_string(width * zoom) + " " + std::to_string(height * zoom) + "\n255\n";
  for (unsigned y = 0; y < height * zoom; ++y)
    for (unsigned x = 0; x < width * zoom; ++x)
      data.push_back(static_cast<char>(pixels[std::size_t(y / zoom) * width + x / zoom]));
  write_file(path, data);
}

// Decoded symbols reported by zbarimg, one "TYPE:data" per line.
inline std::string zbar_decode(const std::filesystem::path& image) {
  // Error output is discarded, so a missing decoder and an unreadable symbol both come back as
  // empty text.
  const std::string cmd = "zbarimg -q \"" + image.string() + "\" 2>/dev/null";
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  pclose(pipe);
  return out;
}

}  // namespace velmora::print::testing
