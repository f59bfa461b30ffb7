/*
 * Reads, writes and describes records by walking a table of members, with the type-specific work
 * done through each entry's ops. A table is filled by add_member and add_base_members and then
 * closed by finish_table, which must come last because it stores positions into the member list.
 * Reading takes an object by name or an array by position, and a false return passes straight up
 * with the error left in the Reader. Writing goes either through a value tree in member order or
 * directly to text in sorted order.
 */
#include "base/json_record_codec.hpp"

#include <algorithm>
#include <cassert>
#include <typeindex>

namespace velmora::json::detail {

// Assigning to a name already present replaces its value, so of two members sharing a wire name
// the later one stays.
void put_member(boost::json::object& obj, std::string_view wire, boost::json::value value) {
  obj[wire] = std::move(value);
}

// `first` is cleared only when a key is really written, so members left out cause no stray comma.
void append_member_key(std::string& out, bool& first, std::string_view key_text) {
  if (!first) out += ',';
  first = false;
  out += key_text;
}

// `written` must not be zero, and the text since `start` must still be in `out`. With start 0, 64
// elements in 6400 bytes and 936 left, each is 101 and the wanted size is 6400 + 94536 + 11817 =
// 112753.
void reserve_for_rest(std::string& out, std::size_t start, std::size_t written, std::size_t left) {
  const std::size_t each = (out.size() - start) / written + 1;
  // Dividing first keeps each * left from overflowing; giving up here skips only the reservation,
  // not the writing.
  if (left > out.max_size() / 2 / each) return;
  // A guess past this is left to the string's own growth.
  constexpr std::size_t kMostReserved = std::size_t{256} << 20;
  const std::size_t wanted = std::min(out.size() + each * left + each * left / 8, out.size() + kMostReserved);
  if (wanted > out.capacity()) out.reserve(wanted);
}

// Drops one trailing underscore: `class_` becomes `class`, `a__` becomes `a_`, and a lone `_`
// stays so that the name is never emptied.
std::string wire_name_of(std::string_view identifier) {
  if (identifier.size() > 1 && identifier.back() == '_') identifier.remove_suffix(1);
  return std::string(identifier);
}

// The entry keeps the address of `ops` and views of the doc and type texts, so all of these must
// outlive the table.
void add_member(std::vector<MemberEntry>& out, const RecordMeta& meta, std::string_view identifier,
                void* (*at)(void*), const MemberTypeOps& ops) {
  MemberEntry e{};
  bool array_defaulted = false;
  e.wire = wire_name_of(identifier);
  for (const auto& mm : meta.members) {
    if (mm.member != identifier) continue;
    if (!mm.wire_name.empty()) e.wire = std::string(mm.wire_name);
    e.ts_optional = mm.ts_optional;
    e.trim_text = mm.trim_text;
    array_defaulted = mm.array_defaulted;
    e.doc = mm.doc;
    e.ts_fixed = mm.ts_type;
  }
  // Only an optional enumeration reads a trimmed text.
  assert(!e.trim_text || ops.read_trimmed);
  e.presence = ops.presence;
  assert(!array_defaulted || e.presence == Presence::Optional);
  // Only the table's presence changes, which lets an array end before this member; the ops still
  // read and write it as an optional.
  if (array_defaulted) e.presence = Presence::Defaulted;
  // Judged by the final wire name, so this must follow the renaming above.
  e.secret = is_secret_member_name(e.wire);
  if (meta.ts_all_optional || e.presence == Presence::ThreeState || e.presence == Presence::Omittable)
    e.ts_optional = true;
  e.at = at;
  e.ops = &ops;
  out.push_back(std::move(e));
}

void add_base_members(std::vector<MemberEntry>& out, const RecordTable& base, void* (*to_base)(void*)) {
  for (const auto& m : base.members) {
    MemberEntry e = m;
    // The step to the base goes in front because steps run from the outermost record inwards. For
    // Leaf derived from Middle derived from Root, a Root member holds Middle-to-Root and gains
    // Leaf-to-Middle before it.
    e.bases.insert(e.bases.begin(), to_base);
    out.push_back(std::move(e));
  }
}

void finish_table(RecordTable& table) {
  const auto& ms = table.members;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    std::string key;
    append_json_string(key, ms[i].wire);
    key += ':';
    table.sorted.emplace_back(i, std::move(key));
  }
  // Compares the bare names, not the quoted keys: `a` sorts before `a!`, but `"a!":` would sort
  // before `"a":`, since `!` is a lower byte than the quote.
  std::stable_sort(table.sorted.begin(), table.sorted.end(),
                   [&](const auto& a, const auto& b) { return ms[a.first].wire < ms[b.first].wire; });
  table.unique = true;
  // Equal names are neighbours after the sort, so one pass over adjacent pairs finds them.
  for (std::size_t i = 1; i < table.sorted.size(); ++i) {
    if (ms[table.sorted[i - 1].first].wire == ms[table.sorted[i].first].wire) table.unique = false;
  }
}

// Returns the first match in table order, where own members precede those of bases, or -1 when
// there is none.
int find_member(const RecordTable& table, std::string_view key) {
  const auto& ms = table.members;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (ms[i].wire == key) return static_cast<int>(i);
  }
  return -1;
}

std::string unknown_member_text(const RecordTable& table, std::string_view key) {
  const auto& ms = table.members;
  if (ms.empty()) return "unknown field " + quote_text(key) + ", there are no fields";
  std::vector<std::string_view> names;
  for (const auto& m : ms) names.push_back(m.wire);
  return "unknown field " + quote_text(key) + ", expected " + expected_names(names);
}

bool unknown_member(Reader& r, const RecordTable& table, std::string_view key) {
  return r.fail(unknown_member_text(table, key));
}

bool read_member_at(Reader& r, const RecordTable& table, void* out, int idx) {
  const auto& m = table.members[static_cast<std::size_t>(idx)];
  // Must be set up before the value is read; it lasts until return and so also covers noting the
  // failure.
  SecretScope scope(r, m.secret);
  const bool trimmed = m.trim_text && m.ops->read_trimmed;
  if (trimmed ? m.ops->read_trimmed(r, m.in(out)) : m.ops->read(r, m.in(out))) return true;
  // Runs while the failure travels up, so with nested records the innermost member is noted first.
  r.note_failed_member(m.wire);
  return false;
}

// Only Required members are reported; others that were not given keep what the record already
// held.
bool check_missing(Reader& r, const RecordTable& table, const std::vector<bool>& seen) {
  const auto& ms = table.members;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (!seen[i] && ms[i].presence == Presence::Required) return r.fail("missing field `" + ms[i].wire + "`");
  }
  return true;
}

namespace {

// `position` is the index of the first missing element and so equals the number given: one element
// for three members reads "invalid length 1, expected struct ... with 3 elements".
std::string length_error(const RecordTable& table, std::string_view record, std::size_t position) {
  const std::size_t n = table.members.size();
  return "invalid length " + std::to_string(position) + ", expected struct " + std::string(record) + " with " +
         std::to_string(n) + (n == 1 ? " element" : " elements");
}

// After the last member of an array form. Further values are refused: as
// trailing characters in a text, by their count in a buffered or tree value.
bool end_array_form(Reader& r, std::size_t members, bool first) {
  if (r.source() == Source::Text) return r.end_array();
  // The count starts at `members` because the caller has dealt with that many. If the array ended
  // early at members that may be missing, next_element is asked again here and must again report
  // no more.
  std::size_t n = members;
  bool more = false;
  for (;;) {
    if (!r.next_element(first, more)) return false;
    if (!more) break;
    if (!r.skip_value()) return false;
    ++n;
  }
  if (!r.end_array()) return false;
  if (n == members) return true;
  // Four elements for two members give "invalid length 4", then "expected fewer elements in array"
  // for a tree or "expected 2 elements in sequence" for a buffered value.
  const std::string expected =
      r.source() == Source::Tree ? std::string("fewer elements in array")
                                 : std::to_string(members) + (members == 1 ? " element" : " elements") + " in sequence";
  return r.fail("invalid length " + std::to_string(n) + ", expected " + expected);
}

}  // namespace

// The caller has already consumed the opening brace.
bool read_object_form(Reader& r, const RecordTable& table, void* out) {
  std::vector<bool> seen(table.members.size(), false);
  bool first = true, more = false;
  std::string key;
  std::vector<std::string> skipped;
  for (;;) {
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    const int idx = find_member(table, key);
    if (idx < 0 && table.ignore_extra) {
      // Skipped names have no slot in `seen`, so they are kept in a list of their own to catch
      // repeats.
      if (std::find(skipped.begin(), skipped.end(), key) != skipped.end())
        return r.fail("duplicate field `" + key + "`");
      skipped.push_back(key);
      if (!r.read_colon() || !r.skip_value()) return false;
      continue;
    }
    if (idx < 0) return unknown_member(r, table, key);
    if (seen[static_cast<std::size_t>(idx)])
      return r.fail("duplicate field `" + table.members[static_cast<std::size_t>(idx)].wire + "`");
    seen[static_cast<std::size_t>(idx)] = true;
    if (!r.read_colon() || !read_member_at(r, table, out, idx)) return false;
  }
  // The object is closed before missing members are looked for, so a fault in closing it is
  // reported first.
  return r.end_object() && check_missing(r, table, seen);
}

bool read_array_form(Reader& r, const RecordTable& table, void* out, std::string_view record, bool first,
                     bool exact) {
  const auto& ms = table.members;
  bool ended = false, more = false;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (!ended) {
      if (!r.next_element(first, more)) return false;
      ended = !more;
    }
    if (ended) {
      const Presence p = ms[i].presence;
      // Without `exact`, only Defaulted and ThreeState members may be missing at the end. For
      // Required, Optional, Defaulted, one element fails at index 1 while two are enough.
      if (exact || p == Presence::Required || p == Presence::Optional || p == Presence::Omittable) {
        if (!r.end_array()) return false;
        return r.fail(length_error(table, record, i));
      }
      continue;
    }
    if (!read_member_at(r, table, out, static_cast<int>(i))) return false;
  }
  return end_array_form(r, ms.size(), first);
}

std::vector<TsMember> ts_members(const RecordTable& table, TsCollector& c) {
  std::vector<TsMember> out;
  for (const auto& m : table.members) {
    // A fixed type bypasses the member's ops, so the collector is not passed to its codec.
    std::string type = m.ts_fixed.empty() ? m.ops->ts(c) : std::string(m.ts_fixed);
    out.push_back(TsMember{m.wire, std::move(type), m.ts_optional, std::string(m.doc)});
  }
  return out;
}

void write_members(boost::json::object& obj, const RecordTable& table, const void* v) {
  for (const auto& m : table.members) m.ops->write(obj, m.wire, m.in(v));
}

bool read_record(Reader& r, const RecordTable& table, void* out) {
  return read_object_or_array(
      r, "struct ", table.info.name, [&] { return read_object_form(r, table, out); },
      [&] { return read_array_form(r, table, out, table.info.name, true, false); });
}

boost::json::value write_record(const RecordTable& table, const void* v) {
  boost::json::object obj;
  write_members(obj, table, v);
  return obj;
}

void write_record_text(std::string& out, const RecordTable& table, const void* v) {
  // Writing from the sorted list would repeat a shared name; the value tree keeps one value per
  // name.
  if (!table.unique) {
    append_sorted(out, write_record(table, v));
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [i, key] : table.sorted) {
    const MemberEntry& m = table.members[i];
    m.ops->write_text(out, first, key, m.in(v));
  }
  out += '}';
}

std::string ts_record(TsCollector& c, const RecordTable& table) {
  const std::string name(table.info.ts_name);
  // The visit is registered before the members are described, so a record that refers to itself
  // does not recurse without end.
  if (c.first_visit(std::type_index(*table.type))) {
    // Collected even when a fixed body replaces them, because describing the members can declare
    // the types they use. Those declarations therefore come before this record's own.
    const auto members = ts_members(table, c);
    const std::string body = table.ts_body.empty() ? ts_object_body(members) : std::string(table.ts_body);
    c.declare(name, ts_declaration(name + std::string(table.ts_parameters), body));
  }
  return table.ts_reference.empty() ? name : std::string(table.ts_reference);
}

}  // namespace velmora::json::detail
