// The certificate file's bounds and the parse kept for the same bytes and
// password.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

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

}  // namespace
}  // namespace velmora::fiscal
