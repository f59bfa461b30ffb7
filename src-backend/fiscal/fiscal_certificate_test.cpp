// The certificate file's bounds, the parse kept for the same bytes and
// password, and the file and password chosen after an import cut short.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_certificate_import.hpp"
#include "fiscal/test_certificate.hpp"

namespace velmora::fiscal {
namespace {

namespace fs = std::filesystem;

class CertificateFileTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("velmora-certificate-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string sized(const std::string& name, std::size_t size) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path.string();
  }
  std::string certificate(const std::string& name, const std::string& value, const std::string& password) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(testing::write_test_pkcs12(path, {"Empresa", "serialNumber", value}, password));
    return path;
  }
};

// Only a regular file of at most 1 MiB is read; anything else is refused
// before a byte of it is read.
TEST_F(CertificateFileTest, OnlyBoundedRegularFilesAreRead) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string limit = sized("limit.p12", kCertificateFileLimit);
  const std::string over = sized("over.p12", kCertificateFileLimit + 1);
  fs::create_symlink("/dev/zero", dir / "zero-link");
  const struct {
    std::string path;
    std::string error;  // empty: read
  } cases[] = {
      {fifo, "certificate file is not a regular file"},
      {"/dev/zero", "certificate file is not a regular file"},
      {(dir / "zero-link").string(), "certificate file is not a regular file"},
      {dir.string(), "certificate file is not a regular file"},
      {over, "certificate file is too large"},
      {limit, ""},
      {(dir / "none.p12").string(), "failed to read certificate file: cannot open " + (dir / "none.p12").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_certificate_file(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->size(), kCertificateFileLimit);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
    // The loaders say the same.
    EXPECT_EQ(load_fiscal_certificate(c.path, "clave").error(), c.error);
    EXPECT_EQ(open_fiscal_certificate(c.path, "clave").error(), c.error);
  }
}

// The installed file named through a link, a second name or a path of its
// own is the installed file: nothing is staged and the file stays as it is
// (a copy onto itself would leave it empty). Another file is staged.
TEST_F(CertificateFileTest, TheInstalledFileUnderAnyNameIsNotCopiedOntoItself) {
  const fs::path data = dir / "data";
  const fs::path target = installed_certificate_path(data);
  fs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << "installed";
  fs::create_symlink(target, dir / "link.p12");
  fs::create_hard_link(target, dir / "second-name.p12");
  fs::copy_file(target, dir / "copy.p12");
  const struct {
    fs::path source;
    bool staged;
  } cases[] = {
      {target, false},
      {dir / "link.p12", false},
      {dir / "second-name.p12", false},
      {data / "verifactu" / "." / "verifactu-certificate.p12", false},
      {data / "verifactu" / ".." / "verifactu" / "verifactu-certificate.p12", false},
      {dir / "copy.p12", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    auto staged = stage_certificate_file(c.source, "installed", data);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->target, target);
    EXPECT_EQ(staged->staged.has_value(), c.staged);
    auto swap = swap_in_certificate(*staged);
    ASSERT_TRUE(swap) << swap.error();
    finish_certificate_swap(*swap);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "installed");
  }
}

// A start removes what imports cut short left in the certificate's folder,
// their staged copies and those copies' part-written files, and nothing else
// there: the file in force, its previous copy, other files and folders stay.
TEST_F(CertificateFileTest, AStartRemovesTheCopiesOfUnfinishedImportsOnly) {
  const fs::path data = dir / "data";
  const fs::path folder = installed_certificate_path(data).parent_path();
  fs::create_directories(folder / "verifactu-certificate.p12.import-folder");
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"verifactu-certificate.p12", false},
      {"verifactu-certificate.p12.previous", false},
      {"verifactu-certificate.p12.import-0f1e2d3c4b5a69788796a5b4c3d2e1f0", true},
      {"verifactu-certificate.p12.import-0f1e2d3c4b5a69788796a5b4c3d2e1f0.tmp-9a8b7c6d5e4f", true},
      {"verifactu-certificate.p12.import-", false},
      {"verifactu-certificate.p12.importe", false},
      {"other.p12.import-0f1e2d3c4b5a69788796a5b4c3d2e1f0", false},
      {"notas.txt", false},
  };
  for (const auto& c : cases) std::ofstream(folder / c.name, std::ios::binary) << "bytes";
  remove_unfinished_certificate_imports(data);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(folder / "verifactu-certificate.p12.import-folder"));
  // A data folder without the certificate's folder is left as it is.
  remove_unfinished_certificate_imports(dir / "new");
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// The parse is kept while the bytes and the password stay; a change of
// either (or a file gone) gives the outcome a fresh load gives.
TEST_F(CertificateFileTest, TheParseIsKeptForTheSameBytesAndPassword) {
  const std::string path = certificate("cert.p12", "IDCES-B12345678", "clave ");
  auto first = open_fiscal_certificate(path, "clave ");
  ASSERT_TRUE(first) << first.error();
  auto again = open_fiscal_certificate(path, "clave ");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(first->get(), again->get());

  const struct {
    std::string name;
    std::function<void()> change;
    std::string password;
    std::string error_start;  // empty: opens
    std::string tax_id;
  } cases[] = {
      {"the password without its blank", [] {}, "clave", "failed to open certificate: ", ""},
      {"the same again", [] {}, "clave ", "", "B12345678"},
      {"replaced on disk", [&] { certificate("cert.p12", "IDCES-A11111111", "clave "); }, "clave ", "", "A11111111"},
      {"not a certificate any more", [&] { std::ofstream(path, std::ios::binary) << "not pkcs12"; }, "clave ",
       "invalid certificate file: ", ""},
      {"removed", [&] { fs::remove(path); }, "clave ", "failed to read certificate file: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto opened = open_fiscal_certificate(path, c.password);
    auto fresh = load_fiscal_certificate(path, c.password);
    if (c.error_start.empty()) {
      ASSERT_TRUE(opened) << opened.error();
      ASSERT_TRUE(fresh) << fresh.error();
      EXPECT_EQ((*opened)->tax_id, c.tax_id);
      EXPECT_EQ((*opened)->thumbprint_sha1, fresh->thumbprint_sha1);
      continue;
    }
    ASSERT_FALSE(opened);
    ASSERT_FALSE(fresh);
    EXPECT_TRUE(opened.error().starts_with(c.error_start)) << opened.error();
    EXPECT_EQ(opened.error(), fresh.error());
  }
}

// After an import cut short, the file of the saved thumbprint is left in
// force with the password that opens it: "<file>.previous" put back when it
// is that file, removed when the installed one is; with no such pair, the
// files stay as they are.
TEST_F(CertificateFileTest, TheFileTheSettingsNameIsLeftInForceWithItsPassword) {
  const fs::path data = dir / "data";
  const fs::path installed = installed_certificate_path(data);
  const fs::path previous = previous_certificate_path(data);
  const std::string earlier = certificate("earlier.p12", "IDCES-B12345678", "clave-a");
  const std::string later = certificate("later.p12", "IDCES-B12345678", "clave-b");
  const std::string other = certificate("other.p12", "IDCES-B12345678", "clave-c");
  auto bytes_of = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto thumbprint_of = [](const std::string& path, const std::string& password) {
    auto loaded = load_fiscal_certificate(path, password);
    return loaded ? loaded->thumbprint_sha1 : std::string();
  };
  const std::string a = thumbprint_of(earlier, "clave-a");
  const std::string b = thumbprint_of(later, "clave-b");
  const std::string c = thumbprint_of(other, "clave-c");
  const std::vector<std::string> both = {"clave-a", "clave-b"};
  const struct {
    const char* name;
    std::string in_force, kept;  // the files' sources, empty: none
    std::string stored_path, thumbprint;
    std::vector<std::string> passwords;
    std::optional<std::size_t> chosen;
    std::string in_force_after, kept_after;
  } cases[] = {
      {"cut before the rename", earlier, earlier, installed.string(), a, both, 0, earlier, ""},
      {"cut after the rename", later, earlier, installed.string(), a, both, 0, earlier, ""},
      {"cut after the commit", later, earlier, installed.string(), b, both, 1, later, ""},
      {"settled", later, "", installed.string(), b, both, 1, later, ""},
      {"the saved thumbprint in lower case", later, earlier, installed.string(), "  " + trim_lowercase(a), both, 0,
       earlier, ""},
      {"neither file of the saved thumbprint", later, earlier, installed.string(), c, both, std::nullopt, later,
       earlier},
      {"no password opens the saved one", later, earlier, installed.string(), a, {"clave-b", "clave-c"},
       std::nullopt, later, earlier},
      {"an empty password is no candidate", later, earlier, installed.string(), a, {"", "clave-a"}, 1, earlier, ""},
      {"no certificate saved", later, earlier, "", "", both, std::nullopt, later, earlier},
      {"a path set by hand", later, earlier, other, c, {"clave-a", "clave-c"}, 1, later, earlier},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    fs::remove_all(data);
    fs::create_directories(installed.parent_path());
    if (!t.in_force.empty()) fs::copy_file(t.in_force, installed);
    if (t.kept == t.in_force && !t.kept.empty()) fs::create_hard_link(installed, previous);
    else if (!t.kept.empty()) fs::copy_file(t.kept, previous);
    EXPECT_EQ(settle_certificate_in_force(t.stored_path, t.thumbprint, t.passwords, data), t.chosen);
    EXPECT_EQ(bytes_of(installed), bytes_of(t.in_force_after));
    EXPECT_EQ(fs::exists(previous), !t.kept_after.empty());
    if (!t.kept_after.empty()) {
      EXPECT_EQ(bytes_of(previous), bytes_of(t.kept_after));
    }
  }
}

}  // namespace
}  // namespace velmora::fiscal
