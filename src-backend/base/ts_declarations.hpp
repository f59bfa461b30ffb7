#pragma once

// TypeScript declarations of the API types, for the contract export.
//
// TsCollector gathers one declaration per TS name ("type Name = body;"),
// keyed in byte order; each type identity is walked once. Inserting a name a
// second time with a different text records the conflict "conflicting TS
// type: <Name>" (the first one is kept; the export must stop on it).
// The declarations of the described types come from base/json_codec.hpp
// (json::ts_type<T>(collector)); the text builders below give the common form.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace velmora::json {

struct TsConfig {
  // Written for 64-bit integer members; the contract export sets "number".
  std::string large_integer_type = "bigint";
};

class TsCollector {
 public:
  explicit TsCollector(TsConfig config = {}) : config_(std::move(config)) {}

  const TsConfig& config() const { return config_; }

  // Marks a type identity as seen; false when it had been seen before.
  bool first_visit(std::type_index id) { return seen_.insert(id).second; }

  // Inserts a declaration; an equal text under the same name changes nothing.
  void declare(const std::string& name, std::string text);

  const std::map<std::string, std::string>& declarations() const { return declarations_; }

  // The first conflict met: message, stored text and new text.
  struct Conflict {
    std::string message;
    std::string stored;
    std::string offered;
  };
  const std::optional<Conflict>& conflict() const { return conflict_; }

 private:
  TsConfig config_;
  std::map<std::string, std::string> declarations_;
  std::set<std::type_index> seen_;
  std::optional<Conflict> conflict_;
};

// One member of an object literal.
struct TsMember {
  std::string name;
  std::string type;
  bool optional_marker = false;  // "name?: type"
  std::string doc;               // documentation lines, empty for none
};

// "name: type," / "name?: type,", preceded by a line break and the comment
// when documented.
std::string ts_member_text(const TsMember& member);

// "{ a: string, b?: number | null, }"; "Record<symbol, never>" for none.
std::string ts_object_body(std::span<const TsMember> members);

// One variant of a tagged union: "{ \"tag\": \"text\", members }", or
// "{ \"tag\": \"text\" }" without members.
std::string ts_tagged_variant(std::string_view tag, std::string_view text,
                              std::span<const TsMember> members);

// "\"a\" | \"b\"".
std::string ts_string_union(std::span<const std::string_view> texts);

// "type <name> = <body>;".
std::string ts_declaration(std::string_view name, std::string_view body);

// Merges "{ a } & { b }" into one object literal ("{ a b }").
std::string flatten_ts_intersection(std::string text);

}  // namespace velmora::json
