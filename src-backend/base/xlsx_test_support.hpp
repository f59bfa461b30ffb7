// Test helper: the first sheet of a workbook's bytes as XML text.
#pragma once

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace velmora::testing {

// The sheet part of the workbook as text; empty when the bytes are no zip.
inline std::string sheet_xml(const std::string& bytes) {
  zip_error_t error;
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) return "";
  zip_file_t* file = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0);
  std::string out;
  char buffer[4096];
  zip_int64_t n = 0;
  while (file && (n = zip_fread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  if (file) zip_fclose(file);
  zip_close(archive);
  return out;
}

// One member of a zip archive on disk, empty when missing.
inline std::string zip_member(const std::filesystem::path& archive_path, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return "";
  std::string out;
  if (zip_file_t* file = zip_fopen(archive, name.c_str(), 0)) {
    char buffer[4096];
    zip_int64_t n = 0;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
  }
  zip_close(archive);
  return out;
}

}  // namespace velmora::testing
