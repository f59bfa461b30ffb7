/*
 * Reads one page of staged rows whose index lies above `after` and parses their JSON back into
 * cells. A caller passes the last index it received as the next `after` and is done at an empty
 * page: with rows numbered without gaps, 500 and a limit of 500 give rows 501 to 1000.
 */
#include "imports/raw_row_pages.hpp"

#include "imports/raw_rows.hpp"

namespace velmora::imports {

TextResult<std::vector<RawRowCells>> next_import_raw_rows(db::Connection& conn, std::int64_t after,
                                                          std::int64_t limit) {
  VELMORA_ASSIGN_OR_RETURN(auto stmt, db::Statement::prepare(conn,
                                                             "SELECT raw_row_index, raw_values\n"
                                                             "FROM raw_rows\n"
                                                             "WHERE raw_row_index > ?1\n"
                                                             "ORDER BY raw_row_index\n"
                                                             "LIMIT ?2"));
  VELMORA_TRY(stmt.bind(1, after));
  VELMORA_TRY(stmt.bind(2, limit));
  std::vector<RawRowCells> rows;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) return rows;
    // One unreadable row fails the whole page, so a caller never gets a page with a row left out.
    VELMORA_ASSIGN_OR_RETURN(auto cells, read_raw_values(stmt.column_text(1)));
    rows.push_back(RawRowCells{stmt.column_int(0), std::move(cells)});
  }
}

}  // namespace velmora::imports
