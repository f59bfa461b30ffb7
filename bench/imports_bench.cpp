// Raw preview of an upload of 100,000 rows of 11 columns: a semicolon CSV
// and an xlsx workbook (made once with openpyxl), each staged into a new
// import session; then the item import through the action router of an
// in-process backend: the CSV uploaded, items_import/preview over 10 bound
// columns, and the commit job from its start until its status leaves
// "running", into an empty catalog and again into one that holds the first
// run's garments under other codes (with the process's CPU time over each
// job). Run by hand: build/bench/imports_bench [rows].

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <thread>

#include "app/testing/action_test_support.hpp"
#include "database/db_test_support.hpp"
#include "database/sqlite.hpp"
#include "imports/raw_rows.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// Measures how fast lists of garments are imported, at two levels. main first stages a CSV and an
// xlsx workbook with the same rows directly through the import functions, then starts the
// GoogleTest case, which takes a CSV through upload, preview and commit by way of the action
// router. The import session id returned by the upload ties the later steps together, so their
// order is fixed. The commit runs as a job in the background, and its end is found by asking for
// its status.
imports::AuthenticatedSession session() {
  imports::AuthenticatedSession s;
  s.context = db::TerminalContext{"B12345678", "laundry", "Centro", "T1"};
  s.session_token = "bench";
  return s;
}

// Carries the row count from main into the test, whose body takes no arguments; main sets it
// before the tests run.
int g_rows = 100000;

// Only the code depends on the prefix, so two prefixes give the same garments under different
// codes. Row 21 with prefix C starts "C21;Camisa 21" and falls in category "Ropa 1", one of 20.
// The price can hold a decimal comma because fields are split by semicolons.
std::string csv_of(int rows, const std::string& prefix = "C") {
  std::string csv = "codigo;nombre;nombre_cn;nombre_en;nombre_it;categoria;precio;iva;unidad;icono;notas\n";
  for (int i = 1; i <= rows; ++i) {
    auto n = std::to_string(i);
    csv += prefix + n + ";Camisa " + n + ";衬衫;Shirt;Camicia;Ropa " + std::to_string(i % 20) +
           ";12,50;21;piece;shirt;nota " + n + "\n";
  }
  return csv;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, int rows, double seconds) {
  std::printf("%s: %d rows in %.2f s (%.0f rows/s)\n", what, rows, seconds, rows / seconds);
}

// User and system CPU time of the whole process so far.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Joins whole seconds and microseconds: 2 s and 500,000 us give 2.5.
  auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double stage(const fs::path& data, const std::string& name, const fs::path& source) {
  auto staged = imports::create_import_session(data, imports::ImportOwner::Items, name, session(), 0);
  if (!staged) throw std::runtime_error(staged.error());
  // The session has to exist first, as it says where the original file belongs. The copy is done
  // before the clock starts, so only the staging is timed.
  fs::copy_file(source, staged->original_path, fs::copy_options::overwrite_existing);
  auto start = std::chrono::steady_clock::now();
  auto preview = imports::stage_import_raw_rows(data, imports::ImportOwner::Items, staged->import_session_id);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!preview) throw std::runtime_error(preview.error());
  std::printf("%s: %lld raw rows in %.2f s (%.0f rows/s)\n", name.c_str(), static_cast<long long>(preview->total_rows),
              seconds, static_cast<double>(preview->total_rows) / seconds);
  return seconds;
}

}  // namespace

class ItemImportBench : public app::testing::ActionFixture {
 protected:
  // The base class is set up first, so the shop's defaults are seeded into a fixture that is
  // ready.
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }

  app::testing::Answer action(const std::string& id, const std::string& body) { return post(id, signed_in(), body); }

  // Upload, preview and commit of `rows` garments coded `prefix`N.
  void run(const std::string& prefix) {
    // Built before the clock starts, so making the text does not count as upload time.
    const std::string csv = csv_of(g_rows, prefix);
    auto start = std::chrono::steady_clock::now();
    auto up = call(boost::beast::http::verb::post, "/api/items/import/raw-preview?file_name=lista.csv", signed_in(), csv);
    ASSERT_EQ(up.status, 200u) << up.text.substr(0, 300);
    report("  upload and raw preview (csv)", g_rows, since(start));
    const std::string session(up.json.at("data").at("import_session_id").as_string());
    std::string bindings;
    const char* fields[] = {"short_code", "name", "name_cn", "name_en", "name_it",
                            "category",   "price", "tax_rate", "unit",  "icon"};
    // Column numbers count from 0 and follow the CSV header, so the field names above must keep
    // its order. Columns 0 to 9 are bound; column 10, notas, is left out.
    for (int i = 0; i < 10; ++i) {
      bindings += std::string(i ? "," : "") + R"({"field":")" + fields[i] + R"(","column_index":)" + std::to_string(i) + "}";
    }
    start = std::chrono::steady_clock::now();
    // Rows count from 1 here, unlike columns: row 1 is the header, so the garments start at row 2.
    auto preview = action("items_import/preview", R"({"import_session_id":")" + session +
                                                      R"(","mapping":{"start_row":2,"column_bindings":[)" + bindings +
                                                      "]}}");
    ASSERT_EQ(preview.status, 200u) << preview.text.substr(0, 300);
    report("  items_import/preview", g_rows, since(start));
    std::string policies;
    // Every bound field gets a policy that lets the import overwrite an existing value.
    for (int i = 0; i < 10; ++i) {
      policies += std::string(i ? "," : "") + R"({"field":")" + fields[i] + R"(","overwrite_existing":true})";
    }
    start = std::chrono::steady_clock::now();
    // Read before the commit is sent, so CPU time spent starting the job is counted too.
    const double cpu_start = cpu_seconds();
    auto started = action("items_import/commit",
                          R"({"import_session_id":")" + session + R"(","field_policies":[)" + policies + "]}");
    ASSERT_EQ(started.status, 200u) << started.text.substr(0, 300);
    const std::string job(started.json.at("data").at("job_id").as_string());
    // The commit call only starts the job. Polling every 20 ms means the measured time can run
    // over the true end by about that much plus one status call, and the CPU figure includes the
    // polling, as it covers the whole process.
    while (true) {
      auto status = action("items_import/status",
                           R"({"import_session_id":")" + session + R"(","job_id":")" + job + R"("})");
      ASSERT_EQ(status.status, 200u) << status.text;
      const auto& data = status.json.at("data");
      if (data.at("status").as_string() != "running") {
        // Leaving "running" is not enough: any end other than "succeeded" fails the test before a
        // time is printed.
        ASSERT_EQ(data.at("status").as_string(), "succeeded") << status.text;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double wall = since(start);
    report("  commit job", g_rows, wall);
    std::printf("  commit job CPU (process, user + system): %.2f s\n", cpu_seconds() - cpu_start);
  }
};

// The two runs share one database and their order matters: the first fills the empty catalog that
// the second then finds full. The second uses other codes for the same names, so it must add
// garments rather than update them. With 100,000 rows the final count has to be 200,000.
TEST_F(ItemImportBench, UploadPreviewAndCommit) {
  std::printf("item import into an empty catalog:\n");
  run("C");
  std::printf("item import into a catalog of %d garments:\n", g_rows);
  run("D");
  auto conn = connection();
  EXPECT_EQ(*db::query_int(conn, "SELECT count(*) FROM items"), 2 * g_rows);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Read after InitGoogleTest, which takes its own flags out of argv, so the first argument left
  // is the row count.
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  g_rows = rows;
  db::testing::TempDir dir;
  auto csv = dir.path / "source.csv";
  write(csv, csv_of(rows));
  stage(dir.path, "lista.csv", csv);
  auto xlsx = dir.path / "source.xlsx";
  std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  // The workbook is made from the CSV just staged, so both formats are measured on the same rows.
  // Splitting at semicolons keeps "12,50" in one cell, and write-only mode lets openpyxl write
  // rows out without holding the whole sheet in memory.
  std::string command = python +
                        " -c \"import csv,sys,openpyxl; wb=openpyxl.Workbook(write_only=True); ws=wb.create_sheet(); "
                        "[ws.append(r) for r in csv.reader(open(sys.argv[1], encoding='utf-8'), delimiter=';')]; "
                        "wb.save(sys.argv[2])\" '" +
                        csv.string() + "' '" + xlsx.string() + "'";
  // Without Python or openpyxl the program ends here with code 1, and the item import test does
  // not run either.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "openpyxl could not write the workbook\n");
    return 1;
  }
  stage(dir.path, "lista.xlsx", xlsx);
  return RUN_ALL_TESTS();
}
