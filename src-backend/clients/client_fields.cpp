/*
 * Turns create and update inputs into change sets for the clients table. Both builders copy the
 * input's text members into an array of eight slots, normalise and check the slots there, and copy
 * them by member name into the result type. A slot has three states, absent, null and text, and
 * that difference must survive the whole way, because an absent member leaves a column alone while
 * a null clears it. Lengths are checked last, on the normalised texts.
 */
#include "clients/client_fields.hpp"

#include <array>

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include "base/text.hpp"
#include "fiscal/tax_id.hpp"

namespace velmora::clients {
namespace {

// The eight client texts in member order; each absent, null or a text.
constexpr std::array<std::string_view, 8> kTextMembers = {
    "phone", "client_tax_id", "client_name", "email", "client_city", "client_address", "client_postal_code",
    "description"};
// Positions in kTextMembers; a change of order there has to be repeated here.
constexpr std::size_t kPhone = 0, kTaxId = 1, kName = 2;
using ClientTexts = std::array<ClearableText, 8>;

// Answers the array size, 8, for a member that is not a client text; callers test for that before
// indexing.
std::size_t text_slot(std::string_view member) {
  for (std::size_t i = 0; i < kTextMembers.size(); ++i) {
    if (kTextMembers[i] == member) return i;
  }
  return kTextMembers.size();
}

// Create inputs give every member (absent and null alike); update inputs keep absent apart.
template <class In>
ClientTexts take_texts(const In& input) {
  ClientTexts out;
  boost::mp11::mp_for_each<boost::describe::describe_members<In, boost::describe::mod_public>>([&](auto D) {
    using F = std::remove_cvref_t<decltype(input.*D.pointer)>;
    const std::size_t slot = text_slot(D.name);
    if (slot == kTextMembers.size()) return;
    if constexpr (std::is_same_v<F, ClearableText>) {
      out[slot] = input.*D.pointer;
    } else if constexpr (std::is_same_v<F, std::optional<std::string>>) {
      // Assigning the plain optional fills the outer level even when it is empty, so a missing
      // create member becomes a present null and not an absent slot.
      out[slot] = input.*D.pointer;
    }
  });
  return out;
}

template <class R>
R put_texts(const ClientTexts& texts) {
  R out{};
  boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>(
      [&](auto D) {
        using F = std::remove_cvref_t<decltype(out.*D.pointer)>;
        const std::size_t slot = text_slot(D.name);
        if constexpr (std::is_same_v<F, crud::Tristate<std::string>>) {
          // An absent slot leaves the member in its default state; a present one passes on its
          // text or its null.
          if (slot < texts.size() && texts[slot]) out.*D.pointer = *texts[slot];
        }
      });
  return out;
}

// The view borrows from the given string, which must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Normalises the present members other than the tax id and the name.
void normalize_plain_members(ClientTexts& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The tax id and the name can be refused, so the builders handle them before this step.
    if (i == kTaxId || i == kName || !texts[i]) continue;
    const auto value = view_of(*texts[i]);
    texts[i] = i == kPhone ? normalize_phone_number(value) : optional_trimmed_text(value);
  }
}

Result<void> check_lengths(const ClientTexts& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Counts code points, not bytes, so an accented letter that takes two bytes in UTF-8 counts
    // once.
    if (texts[i] && *texts[i] && count_code_points(**texts[i]) > kMaxClientTextLength)
      return invalid_input(std::string(kTextMembers[i]) + " is too long");
  }
  return {};
}

AppError name_required() { return invalid_input("client_name is required"); }

}  // namespace

Result<rows::clients_Changes> build_new_client(const ClientsCreateInput& input) {
  ClientTexts texts = take_texts(input);
  // Checked before the name, so an input with both wrong reports the tax id.
  auto tax_id = fiscal::normalize_optional_tax_id(view_of(input.client_tax_id));
  if (!tax_id) return tax_id_validation_error(std::move(tax_id).error());
  texts[kTaxId] = std::move(*tax_id);
  texts[kName] = optional_trimmed_text(view_of(input.client_name));
  if (!*texts[kName]) return name_required();
  normalize_plain_members(texts);
  VELMORA_TRY(check_lengths(texts));
  return put_texts<rows::clients_Changes>(texts);
}

Result<rows::clients_Patch> build_client_changes(const ClientsUpdateInput& input, const clients_Row& stored) {
  ClientTexts texts = take_texts(input);
  if (texts[kTaxId]) {
    auto tax_id = fiscal::normalize_optional_tax_id(view_of(*texts[kTaxId]));
    if (!tax_id) return invalid_input(std::move(tax_id).error());
    texts[kTaxId] = std::move(*tax_id);
  }
  if (texts[kName]) {
    texts[kName] = optional_trimmed_text(view_of(*texts[kName]));
    if (!*texts[kName]) return name_required();
  } else if (!stored.client_name) {
    // An update that leaves the name out passes only if the stored row has one; a client stored
    // without a name must receive it with the next update.
    return name_required();
  }
  normalize_plain_members(texts);
  VELMORA_TRY(check_lengths(texts));
  return put_texts<rows::clients_Patch>(texts);
}

}  // namespace velmora::clients
