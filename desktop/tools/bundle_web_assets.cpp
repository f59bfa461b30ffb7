// Build tool: bundles a web export folder into a C++ source. Every file
// becomes one Brotli stream (identical files stored once) in a data blob
// the source includes with .incbin, and the keys get a CHD perfect-hash
// index (SipHash-1-3, one displacement pair per five keys). Each .js file
// also gets its hash source "'sha256-<Base64>'".
//
//   bundle_web_assets <folder> <output.cpp> <function name>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/web_assets_index.hpp"

namespace fs = std::filesystem;
using velmora::desktop::asset_hash;
using velmora::desktop::asset_slot;
using velmora::desktop::AssetHash;

namespace {

std::string read_all(const fs::path& p) {
  // Binary mode keeps the bytes as they are on disk, so the hash source and the stored body both
  // describe the exact file.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& data) {
  // The bound is 0 when it would not fit in a size_t, and the input size plus 1024 bytes stands
  // in. A stream that outgrows the buffer makes the encoder fail and the tool exit with 1.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  const int quality = data.size() > (1u << 20) ? 5 : BROTLI_MAX_QUALITY;
  // size goes in as the buffer's capacity and comes out as the stream's length, which is why out
  // is cut to it afterwards.
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "bundle_web_assets: compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// "'sha256-" + Base64 of the SHA-256 digest + "'".
std::string script_hash_source(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Base64 writes four characters per three bytes, rounded up, plus a closing NUL. The 32 bytes of
  // a SHA-256 digest take 44 characters, and the returned count leaves the NUL out.
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    std::cerr << "bundle_web_assets: SHA-256 failed\n";
    std::exit(1);
  }
  const int n = EVP_EncodeBlock(text, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)) + "'";
}

// The test is case-sensitive and wants the dot: "/a.js" counts, "/a.mjs" and "/data.json" do not.
bool is_script(const std::string& key) { return key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0; }

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// What a successful search yields. The seed and displacements go into the generated source, while
// slot_of only serves here to put the entries in slot order.
struct Index {
  std::uint64_t seed = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::size_t> slot_of;  // key number -> slot
};

// Builds the table for one seed: keys are grouped into buckets, and each bucket looks for a pair
// (x, y) that sends all its keys to free slots. There are exactly as many slots as keys, so
// success fills every one. On false, out is half filled, and the next attempt resets all of it.
bool try_seed(const std::vector<std::string>& keys, std::uint64_t seed, Index& out) {
  // Rounds up, so 5 keys make one bucket and 6 make two. There must be at least one key, since
  // both counts serve as divisors.
  const std::size_t n = keys.size(), nb = (n + 4) / 5;
  std::vector<AssetHash> h(n);
  std::vector<std::vector<std::size_t>> buckets(nb);
  for (std::size_t i = 0; i < n; ++i) {
    h[i] = asset_hash(seed, keys[i]);
    // find_web_asset picks the bucket with the same modulo, so the two must change together.
    buckets[h[i].bucket % nb].push_back(i);
  }
  std::vector<std::size_t> order(nb);
  for (std::size_t i = 0; i < nb; ++i) order[i] = i;
  // The fullest buckets go first, while many slots are free, and single keys fill the gaps. The
  // stable sort keeps ties in bucket order, so equal input gives equal output.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<bool> used(n, false);
  out.seed = seed;
  out.displacements.assign(nb, {0, 0});
  out.slot_of.assign(n, 0);
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t x = 0; x < n && !placed; ++x) {
      for (std::uint32_t y = 0; y < n && !placed; ++y) {
        std::vector<std::size_t> slots;
        bool ok = true;
        for (std::size_t k : members) {
          // With u = 7, v = 3, x = 1, y = 2 and 10 slots, the sum 2 + 7 + 3 = 12 lands on slot 2.
          std::size_t s = asset_slot(h[k], x, y, n);
          // Two keys of one bucket may meet on a slot that used does not show yet, because slots
          // are marked only once the whole bucket fits.
          if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            ok = false;
            break;
          }
          slots.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t j = 0; j < members.size(); ++j) {
          used[slots[j]] = true;
          out.slot_of[members[j]] = slots[j];
        }
        out.displacements[b] = {x, y};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: bundle_web_assets <folder> <output.cpp> <function name>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string output = argv[2], function = argv[3];
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    files.emplace_back("/" + fs::relative(e.path(), root).generic_string(), e.path());
  }
  // Directory order is unspecified. Sorting makes the output repeatable and puts the script hashes
  // in key order.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "bundle_web_assets: no file in " << root << "\n";
    return 1;
  }
  std::vector<std::string> keys;
  std::string blob;
  std::map<std::string, std::pair<std::size_t, std::size_t>> stored;  // content -> blob range
  std::vector<std::pair<std::size_t, std::size_t>> range_of;
  std::vector<std::string> script_hashes;
  for (const auto& [key, path] : files) {
    keys.push_back(key);
    std::string data = read_all(path);
    // Must come before the content is moved into the map below.
    if (is_script(key)) script_hashes.push_back(script_hash_source(data));
    auto it = stored.find(data);
    if (it == stored.end()) {
      std::string body = compress(data);
      // The blob's size before the append is the new body's offset. A later file with the same
      // content reuses this range and adds nothing.
      it = stored.emplace(std::move(data), std::make_pair(blob.size(), body.size())).first;
      blob += body;
    }
    range_of.push_back(it->second);
  }
  Index index;
  std::uint64_t seed = 0;
  // Seeds are tried from 0 upwards, so the same keys end with the same seed. The tool gives up
  // once 100000 has failed too.
  while (!try_seed(keys, seed, index)) {
    if (++seed > 100000) {
      std::cerr << "bundle_web_assets: no seed places every key\n";
      return 1;
    }
  }
  const std::string blob_path = output + ".blob";
  std::ofstream(blob_path, std::ios::binary | std::ios::trunc) << blob;
  // Turns key-to-slot into slot-to-key, because a lookup uses the slot as the index into the
  // emitted array.
  std::vector<std::size_t> key_in_slot(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) key_in_slot[index.slot_of[k]] = k;
  std::ostringstream src;
  const std::string sym = "velmora_web_blob_" + function;
  src << "// Generated by bundle_web_assets from " << root.generic_string() << ".\n"
      << "#include \"desktop/web_assets.hpp\"\n\n"
      << "asm(\".section .rodata\\n.balign 16\\n.globl " << sym << "\\n.hidden " << sym << "\\n" << sym
      << ":\\n.incbin \\\"" << fs::absolute(blob_path).generic_string() << "\\\"\\n.byte 0\\n.previous\");\n"
      << "extern \"C\" const char " << sym << "[];\n\n"
      << "namespace velmora::desktop {\n\n"
      << "const WebAssetBundle& " << function << "() {\n"
      << "  static const WebAssetEntry slots[] = {\n";
  for (std::size_t s = 0; s < keys.size(); ++s) {
    const std::size_t k = key_in_slot[s];
    src << "      {" << c_string(keys[k]) << ", std::string_view(" << sym << " + " << range_of[k].first << ", "
        << range_of[k].second << ")},\n";
  }
  src << "  };\n  static const std::pair<std::uint32_t, std::uint32_t> displacements[] = {\n";
  for (const auto& [x, y] : index.displacements) src << "      {" << x << "u, " << y << "u},\n";
  src << "  };\n";
  // C++ has no arrays of length zero, so a bundle without scripts gets an empty span.
  if (script_hashes.empty()) {
    src << "  static const std::span<const std::string_view> script_hashes{};\n";
  } else {
    src << "  static const std::string_view script_hashes[] = {\n";
    for (const auto& h : script_hashes) src << "      " << c_string(h) << ",\n";
    src << "  };\n";
  }
  src << "  static const WebAssetBundle bundle{slots, displacements, " << index.seed << "ull, script_hashes, {}};\n"
      << "  return bundle;\n}\n\n}  // namespace velmora::desktop\n";
  const std::string text = src.str();
  // Unchanged output keeps its time stamp, so nothing rebuilds needlessly.
  std::ifstream old(output, std::ios::binary);
  std::stringstream ss;
  ss << old.rdbuf();
  if (ss.str() != text) std::ofstream(output, std::ios::binary | std::ios::trunc) << text;
  return 0;
}
