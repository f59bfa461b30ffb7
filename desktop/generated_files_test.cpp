/*
 * Checks the rules that generated files depend on: which names count as one plain component, how a
 * name splits at its last dot, and how percent escapes decode. The later tests work on a real
 * temporary folder, where create_unique_generated_file returns an open descriptor with the chosen
 * name and path. The caller writes through that descriptor and then passes the file to
 * finish_generated_file, which keeps it or, when given an error text, removes it.
 */
#include "desktop/generated_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

TEST(GeneratedFileName, OnePlainComponentOnly) {
  // A trailing `/` or `/.` still leaves a single component, so "x.csv/" passes, while a leading
  // `./`, a backslash or a drive prefix such as "C:" does not.
  for (const char* ok : {"cierre.xlsx", "LEEME", ".env", "a+b.csv", "x.csv/", "x.csv/.", "informe final.pdf"})
    EXPECT_TRUE(is_plain_file_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b.csv", "a\\b.csv", "C:x.csv", "c:", "/x.csv", "\\x.csv", "../x.csv", "./x.csv",
                          "a/../b"})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length, so the check sees the NUL and what follows it; a plain
  // const char* would end at the NUL and test "informe" instead.
  for (std::string_view bad : {"informe\0.csv"sv, "\0"sv, "informe.csv\0"sv, "informe\n.csv"sv, "informe\r.csv"sv,
                               "informe.csv\r\n"sv})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad.size();
}

TEST(GeneratedFileName, StemAndExtensionAtTheLastDot) {
  // A dot at the very start does not begin an extension, so ".env" is all stem, while a dot at the
  // end gives the extension ".".
  struct Case {
    const char* name;
    const char* stem;
    const char* ext;
  } cases[] = {{"ventas.2024.xlsx", "ventas.2024", ".xlsx"},
               {"archivo.tar.gz", "archivo.tar", ".gz"},
               {".env", ".env", ""},
               {"LEEME", "LEEME", ""},
               {"raro.", "raro", "."}};
  for (const auto& c : cases) {
    auto [stem, ext] = split_file_name(c.name);
    EXPECT_EQ(stem, c.stem);
    EXPECT_EQ(ext, c.ext);
  }
}

TEST(GeneratedFileName, PercentDecodingTouchesOnlyEscapes) {
  EXPECT_EQ(percent_decode_name("resumen%20caja.csv"), "resumen caja.csv");
  EXPECT_EQ(percent_decode_name("a+b.csv"), "a+b.csv");
  EXPECT_EQ(percent_decode_name("%E6%97%A5.txt"), "\xe6\x97\xa5.txt");
  EXPECT_EQ(percent_decode_name("100%.txt"), "100%.txt");
  EXPECT_EQ(percent_decode_name("%4"), "%4");
  // An invalid escape is copied through and decoding resumes after it: "%zz" stays, then "%41"
  // becomes "A".
  EXPECT_EQ(percent_decode_name("%zz%41"), "%zzA");
}

TEST(GeneratedFile, NumberedNamesNeverOverwrite) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<const char*> finals;
  } cases[] = {{"cierre.xlsx", {"cierre.xlsx", "cierre (1).xlsx", "cierre (2).xlsx"}},
               {"archivo.tar.gz", {"archivo.tar.gz", "archivo.tar (1).gz"}},
               {".env", {".env", ".env (1)"}},
               {"LEEME", {"LEEME", "LEEME (1)"}}};
  // Files of earlier rounds stay in the folder, so each repeat of a name must move on to the next
  // number, placed before the last extension.
  for (const auto& c : cases) {
    for (const char* expected : c.finals) {
      auto f = create_unique_generated_file(dir.path, c.name);
      ASSERT_TRUE(f.ok()) << f.error();
      EXPECT_EQ(f.value().file_name, expected);
      EXPECT_EQ(f.value().file_path, dir.path + "/" + expected);
      ASSERT_EQ(::write(f.value().fd, "x", 1), 1);
      ASSERT_TRUE(finish_generated_file(f.value(), std::nullopt).ok());
    }
  }
  EXPECT_EQ(testing::read_file(dir.path + "/cierre.xlsx"), "x");
  auto bad = create_unique_generated_file(dir.path, "../fuera.csv");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "generated file name must not contain a directory");
}

TEST(GeneratedFile, NumberingStopsAtItsLimitWithTheSystemsText) {
  testing::TempDir dir;
  testing::write_file(dir.path + "/lleno.csv", "");
  // Takes the plain name and numbers 1 to kNumberedNameLimit - 1, which leaves exactly one free
  // name: the limit itself is still usable.
  for (std::uint64_t n = 1; n < kNumberedNameLimit; ++n)
    testing::write_file(dir.path + "/lleno (" + std::to_string(n) + ").csv", "");
  auto last = create_unique_generated_file(dir.path, "lleno.csv");
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(last.value().file_name, "lleno (" + std::to_string(kNumberedNameLimit) + ").csv");
  ASSERT_TRUE(finish_generated_file(last.value(), std::nullopt).ok());
  auto full = create_unique_generated_file(dir.path, "lleno.csv");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), std::strerror(EEXIST));
}

TEST(GeneratedFile, AWriteFailureRemovesThePartialFile) {
  testing::TempDir dir;
  auto f = create_unique_generated_file(dir.path, "parcial.csv");
  ASSERT_TRUE(f.ok());
  // The write error is handed in by the caller and comes back unchanged as the result.
  auto done = finish_generated_file(f.value(), std::string("disk full"));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "disk full");
  EXPECT_NE(::access((dir.path + "/parcial.csv").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace velmora::desktop
