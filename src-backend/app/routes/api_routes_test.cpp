/*
 * Compares the built API router, row by row, with an expected order of routes. A row is only a
 * method and a pattern, so handlers are not looked at. The middle stretch is taken from
 * build_operation_router itself, so a new action needs no change here, while a new plain route
 * changes the count.
 */
#include "app/routes/api_routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/pipeline/operation_router.hpp"

namespace velmora::app {
namespace {

using Row = std::pair<http::verb, std::string>;

std::vector<Row> rows_of(const Router& router) {
  std::vector<Row> rows;
  for (const auto& route : router.routes) rows.emplace_back(route.method, route.pattern);
  return rows;
}

// The routes a terminal calls before anyone signs in come first, then every
// action, then the other plain routes.
TEST(ApiRoutes, StartUpRoutesThenTheActionsThenTheRest) {
  const std::vector<Row> first = {
      {http::verb::get, "/health"},
      {http::verb::get, "/ws"},
      {http::verb::get, "/api/bootstrap/state"},
      {http::verb::get, "/api/bootstrap/config"},
      {http::verb::get, "/api/bootstrap/public-origin"},
      {http::verb::post, "/api/bootstrap/start"},
      {http::verb::post, "/api/init"},
      {http::verb::post, "/api/terminals/activate"},
  };
  const std::vector<Row> actions = rows_of(build_operation_router());
  const std::vector<Row> all = rows_of(build_api_router());
  // The 16 is the number of plain routes after the actions; their patterns are not compared. This
  // has to be an ASSERT: with too few rows the iterators below would run past the end of the
  // vector.
  ASSERT_EQ(all.size(), first.size() + actions.size() + 16);
  const auto at_actions = all.begin() + static_cast<std::ptrdiff_t>(first.size());
  const auto at_rest = at_actions + static_cast<std::ptrdiff_t>(actions.size());
  EXPECT_EQ(std::vector<Row>(all.begin(), at_actions), first);
  EXPECT_EQ(std::vector<Row>(at_actions, at_rest), actions);
}

}  // namespace
}  // namespace velmora::app
