#include "clients/client_balance.hpp"

#include "base/money.hpp"
#include "tables/shop_records.hpp"

namespace velmora::clients {

Result<std::int64_t> credit_client_balance(crud::CrudContext& ctx, std::int64_t client_id, std::int64_t amount) {
  VELMORA_ASSIGN_OR_RETURN(auto client, rows::get_clients_row(ctx, rows::clients_Key{client_id}));
  if (!client) return std::int64_t{0};
  auto balance = parse_decimal_cents(client->balance);
  if (!balance) return db_unavailable("client balance is not a decimal");
  auto sum = narrow_wide_money(WideAmount{*balance} + amount);
  if (!sum) return new_app_error(errc::INVALID_INPUT, "client balance exceeds the integer range");
  rows::clients_Patch patch{};
  patch.balance = format_money_cents(*sum);
  VELMORA_TRY(rows::update_clients_row(ctx, rows::clients_Key{client_id}, std::move(patch)));
  return amount;
}

}  // namespace velmora::clients
