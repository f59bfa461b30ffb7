#include "catalog/items_sheet.hpp"

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "catalog/catalog_test_support.hpp"
#include "database/db_test_support.hpp"

namespace velmora::catalog {
namespace {

using testing::CatalogFixture;

// The workbook's sheet as openpyxl reads it: "title|cell,cell,...|..." per row.
std::string read_with_openpyxl(const std::string& bytes) {
  db::testing::TempDir dir;
  const auto path = dir.path / "garments.xlsx";
  std::ofstream(path, std::ios::binary) << bytes;
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command = std::string(python) +
      " -W ignore -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); ws=wb.active; "
      "print(ws.title + '|' + '|'.join(','.join('' if c is None else str(c) for c in r) for r in "
      "ws.iter_rows(values_only=True)))\" " + path.string();
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

const char* kHeader = "short_code,name,name_es,name_cn,name_en,name_it,category,price,tax_rate,unit,icon";

void add_catalog(CatalogFixture& db) {
  db.exec("INSERT INTO categories (category_id, tax_id, store_type, location_name, name) VALUES "
          "('c1','B12345678','laundry','Centro','Ropa')");
  db.exec("INSERT INTO items (item_id, tax_id, store_type, location_name, name, short_code, price, category_id, "
          "unit, icon) VALUES (1,'B12345678','laundry','Centro','Camisa','10',1250,'c1','piece','shirt'),"
          "(2,'B12345678','laundry','Centro','Abrigo','2',-5,NULL,'kg',NULL),"
          "(3,'B12345678','laundry','Centro','Bata',NULL,100,'gone','m2',NULL)");
  db.exec("INSERT INTO catalog_translations VALUES ('B12345678','laundry','Centro','item','1','cn','衬衫'),"
          "('B12345678','laundry','Centro','item','1','es','Camisa ES'),('B12345678','laundry','Centro','item','1','it','Camicia')");
}

bool openpyxl_missing() {
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  return std::system((std::string(python) + " -c 'import openpyxl' 2>/dev/null").c_str()) != 0;
}

TEST(ItemsSheet, RowsInNaturalCodeOrderWithTheMainLanguageEmpty) {
  if (openpyxl_missing()) GTEST_SKIP() << "openpyxl is not installed";
  CatalogFixture db;
  add_catalog(db);
  auto file = export_items_sheet(db.ctx());
  ASSERT_TRUE(file.ok()) << app_error_display(file.error());
  EXPECT_EQ(file->file_name, "garments.xlsx");
  EXPECT_EQ(read_with_openpyxl(file->bytes),
            std::string("Garments|") + kHeader +
                "|2,Abrigo,,,,,,-0.05,21.00,kg,"
                "|10,Camisa,,衬衫,,Camicia,Ropa,12.50,21.00,piece,shirt"
                "|,Bata,,,,,,1.00,21.00,m2,");
}

TEST(ItemsSheet, ItalianStoreLeavesNameItEmpty) {
  if (openpyxl_missing()) GTEST_SKIP() << "openpyxl is not installed";
  CatalogFixture db("IT");
  add_catalog(db);
  auto file = export_items_sheet(db.ctx());
  ASSERT_TRUE(file.ok());
  auto text = read_with_openpyxl(file->bytes);
  EXPECT_NE(text.find("|10,Camisa,Camisa ES,衬衫,,,Ropa,"), std::string::npos) << text;
  auto empty = export_items_sheet(*db.norte);
  EXPECT_EQ(read_with_openpyxl(empty->bytes), std::string("Garments|") + kHeader);
}

}  // namespace
}  // namespace velmora::catalog
