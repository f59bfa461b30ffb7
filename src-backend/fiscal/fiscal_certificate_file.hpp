#pragma once

// The tax id of a PKCS#12 fiscal certificate file, for the settings checks.
// Blocking: reads the file and runs the decryption.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::fiscal {

// Nine ASCII letters and digits shaped as a Spanish NIF, NIE or CIF (no
// check digit verified).
bool looks_like_spanish_tax_id(std::string_view text);

// The tax id in a subject attribute text ("VATES-B12345678" -> "B12345678"):
// the rightmost nine-character window of its letters and digits that looks
// like a tax id; empty when none does.
std::string tax_id_in_attribute(std::string_view value);

// Loads the file with the password and answers the subject's tax id
// (organizationIdentifier, then serialNumber; empty when neither has one),
// or the loader's failure text.
TextResult<std::string> load_certificate_tax_id(const std::string& path, const std::string& password);

// Both trimmed and upper-cased (ASCII); the certificate's tax id, or
// "missing certificate tax id" / "certificate tax id does not match tenant tax id".
TextResult<std::string> match_certificate_tax_id(std::string_view certificate_tax_id, std::string_view tenant_tax_id);

}  // namespace velmora::fiscal
