#!/usr/bin/env python3
"""Turns a gdb capture of the backend's sales calls (sales_run.py capture -> capture_statements.py --json) into the
statement programs bare_sales_server runs: for each call, every statement execution in order with its exact SQL text
(the backend's, with its ?N parameters) and its bound values, where the values that change from call to call are
replaced by named variables the anchor fills per request (from the request, from rows read earlier in the same
transaction, or from the clock). The backend's own answer of the captured call becomes the answer template.

    python3 gen_sales_program.py CAPTURE.json OUT_PROGRAM.json

The anchor's generator (../shared/perf-anchor/sales) with the rules of the backend's statements as they are now:
a new ticket's revision hashes the rows its inserts return, the clock may come from the payment rows, and only
the statements of the call's own thread are its program.

Variables (the anchor's rules, in bare_sales_server.cpp):
  all: OP_ID (X-Operation-ID), TERMINAL_ID / API_KEY (headers), RESPONSE (the answer, also stored in
       recorded_operations), NOW_ISO / NOW_SQL / NOW_Z (the clock in the three stored forms)
  create: OO_ID (body), TICKET (order_sequence.current_ticket_number + 1), L1_ID / L2_ID (RETURNING ids),
          REVISION (SHA-256 of the ticket rows read back)
  settle: OO_ID, I1, I2 (body), TICKET (the ticket row), ORDER_ID (order_sequence.current_order_id + 1),
          INVOICE (last invoice number of the series + 1)
  refund: ORDER_ID, SRC_ITEM (body), NEW_ORDER (sequence + 1), REF_INVOICE (last refund number + 1), SALE_Z,
          SALE_INVOICE (the sale row), SALE_TICKET, SALE_OOI, SALE_OO (the refunded line's row)
"""
import json, re, sys

TOK = re.compile(r"\?(\d+)")


def literals(sql, exp):
    """[(n, [type, value])] of a statement's parameters, read by aligning its text with its expanded text."""
    parts = TOK.split(sql)
    if not exp.startswith(parts[0]):
        raise ValueError("prefix differs")
    pos = len(parts[0]); out = []
    for k in range(1, len(parts), 2):
        n = int(parts[k]); nxt = parts[k + 1]
        if exp.startswith("'", pos):
            j = pos + 1; buf = []
            while True:
                q = exp.index("'", j)
                if exp.startswith("''", q):
                    buf.append(exp[j:q] + "'"); j = q + 2; continue
                buf.append(exp[j:q]); j = q + 1; break
            v = ["text", "".join(buf)]; end = j
        elif exp.startswith("NULL", pos):
            v = ["null", None]; end = pos + 4
        elif exp.startswith("x'", pos):
            q = exp.index("'", pos + 2); v = ["blob", exp[pos + 2:q]]; end = q + 1
        else:
            m = re.compile(r"-?[0-9.eE+]+").match(exp, pos)
            s = m.group(0); end = m.end()
            v = ["real", float(s)] if any(c in s for c in ".eE") else ["int", int(s)]
        if not exp.startswith(nxt, end):
            raise ValueError("misaligned after ?%d" % n)
        out.append((n, v)); pos = end + len(nxt)
    return out


def find(steps, pattern, nth=0):
    hits = [i for i, s in enumerate(steps) if s["sql"] and re.search(pattern, s["sql"])]
    if len(hits) <= nth:
        raise SystemExit("no statement matches %r" % pattern)
    return hits[nth]


def param(steps, i, n):
    for k, v in steps[i]["params"]:
        if k == n:
            return v
    raise SystemExit("no ?%d in step %d" % (n, i))


def column_param(steps, i, column):
    """The parameter bound to `column` in an INSERT's column list (VALUES (?1, ?2, ...) in column order)."""
    cols = re.search(r"\(([^)]*)\) VALUES", steps[i]["sql"]).group(1)
    names = [c.strip().strip('"') for c in cols.split(",")]
    return param(steps, i, names.index(column) + 1)


def iso_forms(iso):
    # '2026-12-19T09:08:17+00:00' -> the plain and Z forms the backend also stores
    return iso[:10] + " " + iso[11:19], iso[:19] + "Z"


def now_iso(steps, s):
    """The clock as the sequence update bound it, else as the payment rows name it."""
    if any(k == 2 for k, _ in steps[s]["params"]):
        return param(steps, s, 2)
    return column_param(steps, find(steps, r'^INSERT INTO "order_payments"'), "paid_at")


def known_values(call, steps):
    k = {}
    t = find(steps, r"FROM terminals WHERE terminal_id = \?1")
    k["TERMINAL_ID"] = param(steps, t, 1); k["API_KEY"] = param(steps, t, 2)
    k["OP_ID"] = param(steps, find(steps, r"FROM recorded_operations WHERE"), 4)
    rec = find(steps, r"^INSERT INTO recorded_operations")
    k["RESPONSE"] = param(steps, rec, 6)
    if call == "create":
        k["OO_ID"] = param(steps, find(steps, r'^INSERT INTO "open_orders"'), 1)
        k["TICKET"] = param(steps, find(steps, r'SET "current_ticket_number"=\?1'), 1)
    elif call == "settle":
        d = find(steps, r'^INSERT INTO "ticket_departures"')
        k["OO_ID"] = param(steps, d, 4); k["TICKET"] = param(steps, d, 2)
        s = find(steps, r'SET "current_order_id"=\?1')
        k["ORDER_ID"] = param(steps, s, 1); k["NOW_ISO"] = now_iso(steps, s)
        k["INVOICE"] = column_param(steps, find(steps, r'^INSERT INTO "orders"'), "invoice_number")
        g = find(steps, r'^UPDATE "garment_photos"')
        k["I1"] = param(steps, g, 4); k["I2"] = param(steps, g, 5)
    elif call == "refund":
        s = find(steps, r'SET "current_order_id"=\?1')
        k["NEW_ORDER"] = param(steps, s, 1); k["NOW_ISO"] = now_iso(steps, s)
        k["REF_INVOICE"] = column_param(steps, find(steps, r'^INSERT INTO "orders"'), "invoice_number")
        it = find(steps, r'^INSERT INTO "order_items"')
        k["SRC_ITEM"] = column_param(steps, it, "source_order_item_id")
        k["SALE_TICKET"] = column_param(steps, it, "source_ticket_number")
        k["SALE_OOI"] = column_param(steps, it, "source_open_order_item_id")
        k["SALE_OO"] = column_param(steps, it, "source_open_order_id")
        # The group's row is updated in the columns that change only: the sale's own values come from the answer.
        g = find(steps, r'^UPDATE "query_order_groups"')
        k["ORDER_ID"] = param(steps, g, int(re.search(r'r\."order_group_id" = \?(\d+)', steps[g]["sql"]).group(1)))
        answer = json.loads(k["RESPONSE"][1])
        sale = next(d for d in answer["associated_orders"] + [answer["document"]] if d["order_id"] == k["ORDER_ID"][1])
        k["SALE_Z"] = ["text", sale["created_at"][:19] + "Z"]
        k["SALE_INVOICE"] = ["text", "A-" + sale["visible_order_number"]]
    if "NOW_ISO" in k:
        plain, z = iso_forms(k["NOW_ISO"][1])
        k["NOW_SQL"] = ["text", plain]; k["NOW_Z"] = ["text", z]
    return k


def runtime_rules(call, steps):
    """Where the anchor takes each variable from at run time (step indexes resolved here)."""
    R = []
    if call == "create":
        R.append({"var": "TICKET", "step": find(steps, r'FROM "order_sequence" AS r'), "column": "current_ticket_number", "fn": "plus1"})
        R.append({"var": "L1_ID", "step": find(steps, r'^INSERT INTO "open_order_items"', 0), "column": "open_order_item_id"})
        R.append({"var": "L2_ID", "step": find(steps, r'^INSERT INTO "open_order_items"', 1), "column": "open_order_item_id"})
        # The ticket's rows as its inserts return them (the create answers from them, reading nothing back);
        # they are the rows the settlement reads.
        hash_steps = [find(steps, r'^INSERT INTO "open_orders"'), find(steps, r'^INSERT INTO "open_order_items"', 0),
                      find(steps, r'^INSERT INTO "open_order_items"', 1)]
    elif call == "settle":
        R.append({"var": "TICKET", "step": find(steps, r'FROM "open_orders" AS r WHERE \(r'), "column": "ticket_number"})
        R.append({"var": "ORDER_ID", "step": find(steps, r'FROM "order_sequence" AS r'), "column": "current_order_id", "fn": "plus1"})
        R.append({"var": "INVOICE", "step": find(steps, r'ORDER BY r."invoice_number" DESC'), "column": "invoice_number",
                  "fn": "next_invoice", "prefix": "A-F2-"})
        hash_steps = [find(steps, r'FROM "open_orders" AS r WHERE \(r'), find(steps, r'FROM "open_order_items" AS r')]
    else:
        R.append({"var": "NEW_ORDER", "step": find(steps, r'FROM "order_sequence" AS r'), "column": "current_order_id", "fn": "plus1"})
        R.append({"var": "REF_INVOICE", "step": find(steps, r'ORDER BY r."invoice_number" DESC'), "column": "invoice_number",
                  "fn": "next_invoice", "prefix": "A-R5-"})
        first_order = find(steps, r'FROM "orders" AS r')
        R.append({"var": "SALE_Z", "step": first_order, "column": "created_at", "fn": "iso_to_z"})
        R.append({"var": "SALE_INVOICE", "step": first_order, "column": "invoice_number"})
        items = find(steps, r'FROM "order_items" AS r')
        for var, col in (("SALE_TICKET", "source_ticket_number"), ("SALE_OOI", "source_open_order_item_id"),
                         ("SALE_OO", "source_open_order_id")):
            R.append({"var": var, "step": items, "column": col, "where_column": "order_item_id", "where_var": "SRC_ITEM"})
        hash_steps = []
    return R, hash_steps


def response_template(call, text, known):
    """The backend's answer with the call's own values replaced by ${VAR} (texts first, then numbers)."""
    out = text
    order = ["OO_ID", "SALE_OO", "OP_ID", "NOW_ISO", "NOW_SQL", "NOW_Z", "SALE_Z", "REF_INVOICE", "INVOICE", "SALE_INVOICE"]
    for var in order:
        if var in known and known[var][0] == "text" and known[var][1]:
            out = out.replace(known[var][1], "${%s}" % var)
    if call == "create":
        m = re.search(r'"revision":"([0-9a-f]{64})"', out)
        if m:
            out = out.replace(m.group(1), "${REVISION}")
        ids = re.findall(r'"open_order_item_id":(\d+)', out)
        for var, val in zip(("L1_ID", "L2_ID"), ids):
            out = out.replace('"open_order_item_id":%s' % val, '"open_order_item_id":${%s}' % var, 1)
    for var, full in (("VISIBLE", "INVOICE"), ("REF_VISIBLE", "REF_INVOICE"), ("SALE_VISIBLE", "SALE_INVOICE")):
        if full in known:
            out = out.replace(known[full][1][2:], "${%s}" % var)  # the number without the series ("A-")
    for var in ("TICKET", "ORDER_ID", "NEW_ORDER", "SALE_TICKET"):
        if var in known and known[var][0] == "int":
            out = re.sub(r'(?<![0-9])%d(?![0-9])' % known[var][1], "${%s}" % var, out)
    return out


def tables_read(sql):
    return set(re.findall(r'(?:FROM|JOIN)\s+"?([a-z_]+)"?', sql))


def table_written(sql):
    m = re.match(r'^(?:INSERT INTO|UPDATE|DELETE FROM)\s+"?([a-z_]+)"?', sql)
    return m.group(1) if m else None


def mark_avoidable(steps):
    """A read is avoidable when the same text with the same values already ran earlier in the transaction and no
    statement since wrote a table it reads (its answer cannot have changed)."""
    last = {}
    for i, st in enumerate(steps):
        st["avoidable"] = False
        if st["via"] != "step" or not st["sql"].lstrip().upper().startswith("SELECT"):
            w = table_written(st["sql"] or "")
            if w:
                for key in list(last):
                    if w in last[key][1]:
                        del last[key]
            continue
        key = (st["sql"], json.dumps(st["params"]))
        if key in last:
            st["avoidable"] = True
            st["same_as"] = last[key][0]
        else:
            last[key] = (i, tables_read(st["sql"]))


def own_transaction(steps):
    """The call's write up to its COMMIT and the optimize after it: a later transaction on the write lane is the
    fiscal sender's (a record sent while the capture paused), not the call's."""
    for i, st in enumerate(steps):
        if st["via"] == "step" and st["sql"].strip().upper() == "COMMIT":
            end = i + 1
            if end < len(steps) and steps[end]["via"] == "exec" and "optimize" in steps[end]["sql"]:
                end += 1
            return steps[:end]
    return steps


def own_fiscal_values(call, steps):
    """Each replayed fiscal record its own fingerprint and chain position (both are unique per chain): the
    request's operation id and the new order's id."""
    position = {"settle": "ORDER_ID", "refund": "NEW_ORDER"}.get(call)
    for st in steps:
        if not (st["sql"] or "").startswith('INSERT INTO "fiscal_records"'):
            continue
        cols = [c.strip().strip('"') for c in re.search(r"\(([^)]*)\) VALUES", st["sql"]).group(1).split(",")]
        for column, var in (("fingerprint", "OP_ID"), ("chain_position", position)):
            n = cols.index(column) + 1
            st["params"] = [[k, "var", var] if k == n else p for p in st["params"] for k in [p[0]]]


def main():
    cap = json.load(open(sys.argv[1]))
    prog = {}
    for op in cap:
        call = op["call"]
        steps = []
        # The call's own transaction: what runs on the thread of its first statement (an after-commit read on
        # another thread is no statement of the write).
        own = op["executions"][0].get("thread") if op["executions"] else None
        for e in op["executions"]:
            if e.get("thread") != own:
                continue
            # The log's last entry of a section keeps the line end before the next mark.
            sql = e["sql"].rstrip() if e["sql"] else e["sql"]
            st = {"via": e["via"], "sql": sql, "params": []}
            if e["via"] == "step":
                st["params"] = literals(sql, e["expanded"].rstrip())
            steps.append(st)
        steps = own_transaction(steps)
        known = known_values(call, steps)
        by_value = {}
        for var, v in known.items():
            if var == "RESPONSE":
                continue
            by_value[(v[0], json.dumps(v[1]))] = var
        for st in steps:
            ps = []
            for n, v in st["params"]:
                var = by_value.get((v[0], json.dumps(v[1])))
                if v[0] == "text" and v[1] == known["RESPONSE"][1]:
                    var = "RESPONSE"
                ps.append([n, "var", var] if var else [n] + v)
            st["params"] = ps
        own_fiscal_values(call, steps)
        mark_avoidable(steps)
        rules, hash_steps = runtime_rules(call, steps)
        prog[call] = {"steps": steps, "rules": rules, "hash_steps": hash_steps,
                      "response": response_template(call, known["RESPONSE"][1], known),
                      "captured_values": {k: v for k, v in known.items() if k != "RESPONSE"}}
        nvar = sum(1 for s in steps for p in s["params"] if p[1] == "var")
        print("%s: %d statements, %d bound values, %d of them variables, answer %d bytes, %d identical re-reads" % (
            call, len(steps), sum(len(s["params"]) for s in steps), nvar, len(prog[call]["response"]),
            sum(1 for s in steps if s.get("avoidable"))))
    json.dump(prog, open(sys.argv[2], "w"), indent=1)


if __name__ == "__main__":
    main()
