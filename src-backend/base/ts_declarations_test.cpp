/*
 * Describes small sample types through the JSON macros and checks the exact TypeScript text that
 * ts_type leaves in a collector. Calling ts_type returns the reference to a type and, as a side
 * effect, declares the named types it reaches, so the tests read both the return value and the
 * declarations map. The samples cover renaming, optional forms, embedded bases, tagged unions and
 * a generic record. Two tests also decode JSON into the same types, and the last one drives the
 * collector directly for conflicts and key order.
 */
#include "base/ts_declarations.hpp"

#include <gtest/gtest.h>

#include "base/json_codec.hpp"

namespace velmora::json {
namespace {

enum class ItemUnit { Piece, Kg, SquareMetre };
VELMORA_JSON_ENUM(ItemUnit, (Piece, "piece"), (Kg, "kg"), (SquareMetre, "m2"))

struct Pagination {
  std::int64_t page = 1;
  std::int64_t page_size = 20;
};
VELMORA_JSON_RECORD(Pagination, (), (page, page_size))

struct LineBody {
  std::string name;
  std::optional<ItemUnit> unit;
  std::vector<Pagination> pages;
  std::optional<std::optional<std::string>> short_code;
  Omittable<ItemUnit> reason_code;
  std::int32_t position = 0;
  bool default_ = false;
};
// Of the two names, the second is the one the TypeScript declaration carries.
VELMORA_JSON_RECORD_NAMED(LineBody, "LineBody", "ItemCreateBody", (), (name, unit, pages, short_code, reason_code, position, default_))

inline RecordMeta velmora_json_record_meta(const LineBody*) {
  // Entries are matched by C++ member name, so their order here is free: the declaration still
  // follows the order given to the record macro. Members without an entry keep their derived name
  // and type.
  static constexpr MemberMeta members[] = {
      {.member = "unit", .ts_optional = true, .doc = " Omitted, the garment is priced per piece."},
      {.member = "position", .wire_name = "sort_position", .ts_type = "number"},
      {.member = "name", .ts_type = "string /* fixed */"},
  };
  return {members};
}

struct ListInput {
  std::optional<std::string> keyword;
  std::optional<std::int64_t> page;
};
// Neither member is marked on its own; the record-wide flag on the next line puts the question
// mark on both.
VELMORA_JSON_RECORD(ListInput, (), (keyword, page))
inline RecordMeta velmora_json_record_meta(const ListInput*) { return {.ts_all_optional = true}; }

struct Empty {};
VELMORA_JSON_RECORD_NAMED(Empty, "Input", "AuthSessionInput", (), ())

struct Details {
  std::vector<ItemUnit> usages;
};
// The base is embedded, not referenced: its members appear in this type's own object, after
// prints_labels.
struct PrinterDetails : Details {
  bool prints_labels = false;
};
VELMORA_JSON_RECORD(Details, (), (usages))
VELMORA_JSON_RECORD(PrinterDetails, (Details), (prints_labels))

struct Queued {};
VELMORA_JSON_RECORD(Queued, (), ())
struct Execute {
  LineBody command;
};
VELMORA_JSON_RECORD(Execute, (), (command))
struct PrintExecution {
  std::variant<Execute, Queued> value;
};
// The tag texts stand in the order of the variant's alternatives, "execute" for Execute and
// "queued" for Queued.
VELMORA_JSON_TAGGED(PrintExecution, "status", "execute", "queued")

TEST(TsDeclarations, RecordsEnumsAndWhatTheyName) {
  TsCollector c(TsConfig{"number"});
  EXPECT_EQ(ts_type<std::vector<LineBody>>(c), "Array<ItemCreateBody>");
  EXPECT_EQ(ts_type<std::optional<std::int64_t>>(c), "number | null");
  // A reference to the live map, so types walked later in the test show up in it too.
  const auto& d = c.declarations();
  // ItemCreateBody with the ItemUnit and Pagination it names; the optional integer has no name and
  // adds nothing.
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(d.at("ItemUnit"), R"(type ItemUnit = "piece" | "kg" | "m2";)");
  EXPECT_EQ(d.at("Pagination"), "type Pagination = { page: number, page_size: number, };");
  // Shows the optional forms side by side. An Omittable gives the question mark without null, a
  // nested optional gives it with null twice, and unit has both because its metadata asks for the
  // mark. The trailing underscore of default_ is dropped.
  EXPECT_EQ(d.at("ItemCreateBody"),
            "type ItemCreateBody = { name: string /* fixed */, \n/**\n * Omitted, the garment is priced per piece.\n */\n"
            "unit?: ItemUnit | null, pages: Array<Pagination>, short_code?: string | null | null, "
            "reason_code?: ItemUnit, sort_position: number, default: boolean, };");
  EXPECT_FALSE(c.conflict().has_value());

  ts_type<ListInput>(c);
  EXPECT_EQ(d.at("ListInput"), "type ListInput = { keyword?: string | null, page?: number | null, };");

  // With the default config the same 64-bit members come out as bigint.
  TsCollector big;
  EXPECT_EQ(ts_type<Pagination>(big), "Pagination");
  EXPECT_EQ(big.declarations().at("Pagination"), "type Pagination = { page: bigint, page_size: bigint, };");
}

TEST(TsDeclarations, EmptyEmbeddedAndTagged) {
  TsCollector c(TsConfig{"number"});
  ts_type<Empty>(c);
  ts_type<PrinterDetails>(c);
  ts_type<PrintExecution>(c);
  // Walking a type again must change nothing.
  ts_type<PrintExecution>(c);
  const auto& d = c.declarations();
  EXPECT_EQ(d.at("AuthSessionInput"), "type AuthSessionInput = Record<symbol, never>;");
  EXPECT_EQ(d.at("PrinterDetails"),
            "type PrinterDetails = { prints_labels: boolean, usages: Array<ItemUnit>, };");
  // Execute's member is written into the variant itself, so Execute gets no declaration, while the
  // ItemCreateBody it names does. Queued has no members and leaves only the tag.
  EXPECT_EQ(d.at("PrintExecution"),
            R"(type PrintExecution = { "status": "execute", command: ItemCreateBody, } | { "status": "queued" };)");
  EXPECT_TRUE(d.contains("ItemCreateBody"));
  EXPECT_FALSE(d.contains("Details"));
  EXPECT_FALSE(d.contains("Execute"));

  // embedded members are written into the same object
  PrinterDetails p;
  p.usages = {ItemUnit::Kg};
  p.prints_labels = true;
  EXPECT_EQ(write_sorted(encode(p)), R"({"prints_labels":true,"usages":["kg"]})");
  // Members are found by key, so their order in the input may differ from the one written above.
  auto back = decode_text<PrinterDetails>(R"({"usages":["m2"],"prints_labels":false})");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->usages.at(0), ItemUnit::SquareMetre);
}

// A generic record: one declaration for both instances.
template <class Id>
struct ItemRecord {
  Id order_item_id{};
  std::string name;
  BOOST_DESCRIBE_CLASS(ItemRecord, (), (order_item_id, name), (), ())
  friend RecordInfo velmora_json_record_info(const ItemRecord*) { return {"ItemRecord", "ItemRecord"}; }
  friend RecordMeta velmora_json_record_meta(const ItemRecord*) {
    // Naming the parameter instead of the real type makes both instances yield the same text.
    // Derived types would give number for one and number | null for the other, and the second
    // declaration would conflict.
    static constexpr MemberMeta members[] = {{.member = "order_item_id", .ts_type = "Id"}};
    return {.members = members,
            .ts_parameters = "<Id = number | null>",
            .ts_reference = std::is_same_v<Id, std::int64_t> ? "ItemRecord<number>" : "ItemRecord<number | null>"};
  }
};

struct TwoInstances {
  std::vector<ItemRecord<std::int64_t>> stored;
  std::vector<ItemRecord<std::optional<std::int64_t>>> drafted;
};
VELMORA_JSON_RECORD(TwoInstances, (), (stored, drafted))

TEST(TsDeclarations, GenericRecordInstances) {
  TsCollector c(TsConfig{"number"});
  ts_type<TwoInstances>(c);
  EXPECT_FALSE(c.conflict().has_value());
  EXPECT_EQ(c.declarations().at("ItemRecord"),
            "type ItemRecord<Id = number | null> = { order_item_id: Id, name: string, };");
  EXPECT_EQ(c.declarations().at("TwoInstances"),
            "type TwoInstances = { stored: Array<ItemRecord<number>>, drafted: Array<ItemRecord<number | null>>, };");
  // A record can be read from an array by position, as in "stored", or from an object by key, as
  // in "drafted".
  auto r = decode_text<TwoInstances>(R"({"stored":[[1,"a"]],"drafted":[{"order_item_id":null,"name":"b"}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stored.at(0).order_item_id, 1);
  EXPECT_FALSE(r->drafted.at(0).order_item_id.has_value());
}

TEST(TsDeclarations, SameNameMustCarrySameText) {
  TsCollector c;
  c.declare("A", "type A = string;");
  // Repeating the same text is no conflict; only the differing text below is, and it leaves the
  // stored one in place.
  c.declare("A", "type A = string;");
  EXPECT_FALSE(c.conflict().has_value());
  c.declare("A", "type A = number;");
  ASSERT_TRUE(c.conflict().has_value());
  EXPECT_EQ(c.conflict()->message, "conflicting TS type: A");
  EXPECT_EQ(c.conflict()->stored, "type A = string;");
  EXPECT_EQ(c.conflict()->offered, "type A = number;");
  // Inserted out of order on purpose: bytewise, uppercase sorts before lowercase, and a name sorts
  // before a longer one that starts with it.
  c.declare("clients_Row", "x");
  c.declare("CashRegisterTerminal", "x");
  c.declare("CashRegister", "x");
  std::vector<std::string> names;
  for (const auto& [k, v] : c.declarations()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "CashRegister", "CashRegisterTerminal", "clients_Row"}));
  EXPECT_EQ(flatten_ts_intersection("{ a: string, } & { b: number, }"), "{ a: string, b: number, }");
}

}  // namespace
}  // namespace velmora::json
