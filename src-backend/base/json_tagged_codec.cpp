/*
 * Reads, writes and describes in TypeScript a record that is one of several alternatives, picked
 * by a tag text. Reading makes one pass over the object to check syntax and find the tag, noting
 * where the other values start. It then emplaces the alternative and reads those values again from
 * the noted positions. The tag's index in the texts is also the index into the alternatives, so
 * both lists must keep the same order. The work is type-erased: the table's function pointers
 * reach the variant through void pointers.
 */
#include "base/json_tagged_codec.hpp"

#include <optional>
#include <typeindex>

namespace velmora::json::detail {

bool read_buffered(Reader& r, const RecordTable& table, void* out, const std::vector<BufferedMember>& buffered,
                   bool ignore_extra) {
  const auto& ms = table.members;
  // Returns before any key is looked at, so repeated unknown keys beside the tag pass too; their
  // syntax was already checked when they were skipped.
  if (ms.empty() && ignore_extra) return true;
  std::vector<bool> seen(ms.size(), false);
  for (const auto& b : buffered) {
    const int idx = find_member(table, b.key);
    if (idx < 0) return unknown_member(r, table, b.key);
    // Reported through r, which already stands behind the object, so the position is that of the
    // closing brace and not of the second key.
    if (seen[static_cast<std::size_t>(idx)]) return r.fail("duplicate field " + quote_text(b.key));
    seen[static_cast<std::size_t>(idx)] = true;
    // Starts at the value with the depth left at that point, so the nesting limit counts as if it
    // were read in place. Errors from here carry the value's own position.
    Reader sub(r.text(), b.pos, b.depth);
    SecretScope inherited(sub, r.secret());
    sub.read_like(r);
    if (!read_member_at(sub, table, out, idx)) return r.fail_with(sub.error());
  }
  return check_missing(r, table, seen);
}

namespace {

bool read_tag(Reader& r, const TaggedInfo& ti, std::size_t& idx) {
  std::string s;
  if (!r.read_string(s, "variant identifier")) return false;
  for (std::size_t i = 0; i < ti.texts.size(); ++i) {
    if (ti.texts[i] == s) {
      idx = i;
      return true;
    }
  }
  const std::string shown = r.shown_variant(s);
  return r.fail("unknown variant " + shown + ", expected " + expected_names(ti.texts));
}

bool read_tagged_object(Reader& r, const TaggedTable& table, void* out) {
  const TaggedInfo& ti = table.info;
  std::vector<BufferedMember> buffered;
  std::optional<std::size_t> idx;
  bool first = true, more = false;
  std::string key;
  for (;;) {
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    if (key == ti.tag) {
      if (idx) return r.fail("duplicate field " + quote_text(key));
      std::size_t i = 0;
      // The tag is matched at once, so an unknown variant is reported before later members are
      // looked at.
      if (!r.read_colon() || !read_tag(r, ti, i)) return false;
      idx = i;
      continue;
    }
    if (!r.read_colon()) return false;
    buffered.push_back({key, r.pos(), r.remaining_depth()});
    if (!r.skip_value()) return false;
  }
  if (!r.end_object()) return false;
  if (!idx) return r.fail("missing field `" + std::string(ti.tag) + "`");
  // The whole object is consumed by now; only here does emplace replace what out held. A later
  // member error leaves the new alternative partly filled.
  const TaggedAlternative& alt = table.alternatives[*idx];
  return read_buffered(r, alt.table(), alt.emplace(out), buffered, alt.ignore_extra);
}

bool read_tagged_array(Reader& r, const TaggedTable& table, void* out) {
  const TaggedInfo& ti = table.info;
  bool first = true, more = false;
  if (!r.next_element(first, more)) return false;
  if (!more) {
    if (!r.end_array()) return false;
    return r.fail("missing field `" + std::string(ti.tag) + "`");
  }
  std::size_t idx = 0;
  if (!read_tag(r, ti, idx)) return false;
  // Held back like the members of the object form: a fault in the text of
  // any later element (its nesting included) is found before a member is read.
  if (r.source() != Source::Text) {
    Reader ahead(r.text(), r.pos(), r.remaining_depth());
    SecretScope inherited(ahead, r.secret());
    ahead.read_like(r);
    // after_tag starts false because the tag was the first element, so a comma or the end must
    // follow.
    for (bool after_tag = false, next = true; next;) {
      if (!ahead.next_element(after_tag, next)) return r.fail_with(ahead.error());
      if (next && !ahead.skip_value()) return r.fail_with(ahead.error());
    }
  }
  const TaggedAlternative& alt = table.alternatives[idx];
  return read_array_form(r, alt.table(), alt.emplace(out), ti.name, false, true);
}

}  // namespace

bool read_tagged(Reader& r, const TaggedTable& table, void* out) {
  // Outside a plain text the variant's members are read as held back.
  SourceScope members(r, r.source() == Source::Text ? Source::Text : Source::Buffered);
  return read_object_or_array(
      r, "internally tagged enum ", table.info.name, [&] { return read_tagged_object(r, table, out); },
      [&] { return read_tagged_array(r, table, out); });
}

boost::json::value write_tagged(const TaggedTable& table, const void* v) {
  const TaggedInfo& ti = table.info;
  const std::size_t idx = table.index(v);
  boost::json::object obj;
  // Inserted before the members, so the tag leads in the object's insertion order.
  obj[ti.tag] = boost::json::string(ti.texts[idx]);
  const TaggedAlternative& alt = table.alternatives[idx];
  write_members(obj, alt.table(), alt.get(v));
  return obj;
}

std::string ts_tagged(TsCollector& c, const TaggedTable& table) {
  const TaggedInfo& ti = table.info;
  const std::string name(ti.ts_name);
  // The body is built on the first visit only; later calls just return the name.
  if (c.first_visit(std::type_index(*table.type))) {
    std::string body;
    for (std::size_t i = 0; i < table.alternatives.size(); ++i) {
      if (!body.empty()) body += " | ";
      body += ts_tagged_variant(ti.tag, ti.texts[i], ts_members(table.alternatives[i].table(), c));
    }
    c.declare(name, ts_declaration(name, body));
  }
  return name;
}

}  // namespace velmora::json::detail
