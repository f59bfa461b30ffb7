// Raw preview of an upload of 100,000 rows of 11 columns: a semicolon CSV
// and an xlsx workbook (made once with openpyxl), each staged into a new
// import session. Run by hand: build/bench/imports_bench [rows].

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "database/db_test_support.hpp"
#include "imports/raw_rows.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

imports::AuthenticatedSession session() {
  imports::AuthenticatedSession s;
  s.context = db::TerminalContext{"B12345678", "laundry", "Centro", "T1"};
  s.session_token = "bench";
  return s;
}

std::string csv_of(int rows) {
  std::string csv = "codigo;nombre;nombre_cn;nombre_en;nombre_it;categoria;precio;iva;unidad;icono;notas\n";
  for (int i = 1; i <= rows; ++i) {
    auto n = std::to_string(i);
    csv += "C" + n + ";Camisa " + n + ";衬衫;Shirt;Camicia;Ropa;12,50;21;piece;shirt;nota " + n + "\n";
  }
  return csv;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double stage(const fs::path& data, const std::string& name, const fs::path& source) {
  auto staged = imports::create_import_session(data, imports::ImportOwner::Items, name, session(), 0);
  if (!staged) throw std::runtime_error(staged.error());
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

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  db::testing::TempDir dir;
  auto csv = dir.path / "source.csv";
  write(csv, csv_of(rows));
  stage(dir.path, "lista.csv", csv);
  auto xlsx = dir.path / "source.xlsx";
  std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::string command = python +
                        " -c \"import csv,sys,openpyxl; wb=openpyxl.Workbook(write_only=True); ws=wb.create_sheet(); "
                        "[ws.append(r) for r in csv.reader(open(sys.argv[1], encoding='utf-8'), delimiter=';')]; "
                        "wb.save(sys.argv[2])\" '" +
                        csv.string() + "' '" + xlsx.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "openpyxl could not write the workbook\n");
    return 1;
  }
  stage(dir.path, "lista.xlsx", xlsx);
  return 0;
}
