#!/usr/bin/env python3
"""Store benchmarks: the list commands over 100,000 stored invoices and a
batch insert of 10,000, each against the sqlite3 shell doing the same SQL on
the same file in the same run, plus the peak memory of the invoice list.

usage: store_bench.py KESTRIX_INVOKE PHASES_BINARY PEAK_RSS_BINARY [RUNS]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

INVOKE = os.path.abspath(sys.argv[1])
PHASES = os.path.abspath(sys.argv[2])
PEAK_RSS = os.path.abspath(sys.argv[3])
RUNS = int(sys.argv[4]) if len(sys.argv) > 4 else 7
SQLITE = shutil.which("sqlite3") or "/usr/bin/sqlite3"
IDENT = "com.kestrix.desktop"

SELECT_INVOICES = ("SELECT id, invoice_number, source, invoice_type, invoice_date, amount, tax, total, seller_name, "
                   "seller_tax_id, buyer_name, buyer_tax_id, items, remarks, recognized_at FROM invoices "
                   "ORDER BY recognized_at DESC")
SELECT_NUMBERS = "SELECT invoice_number FROM invoices"
COLUMNS = ("id, invoice_number, source, invoice_type, invoice_date, amount, tax, total, seller_name, seller_tax_id, "
           "buyer_name, buyer_tax_id, items, remarks, recognized_at")


def run(argv, env=None, stdin=None, stdout=subprocess.DEVNULL):
    """Wall time of one child process."""
    start = time.perf_counter()
    code = subprocess.call(argv, env=env, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if code != 0:
        raise SystemExit(f"{argv[0]} exited with {code}")
    return elapsed, 0


def peak_rss(argv, env):
    """Peak resident set (bytes) of one run, read by bench_peak_rss, which
    forks it (the rusage of a child forked from this large interpreter would
    report the interpreter's own high-water mark)."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.check_call([PEAK_RSS, out.name] + argv, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        return int(out.read().split()[0]) * 1024


def env_for(home):
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = home
    env["HOME"] = home
    return env


def invoke(home, command, args_file=None, stdout=subprocess.DEVNULL):
    """kestrix-invoke COMMAND, with the argument object read from args_file
    through standard input ("-") when one is given."""
    if args_file is None:
        return run([INVOKE, command], env=env_for(home), stdout=stdout)
    with open(args_file, "rb") as f:
        return run([INVOKE, command, "-"], env=env_for(home), stdin=f, stdout=stdout)


def sqlite(db, sql=None, script=None, mode=None):
    argv = [SQLITE] + ([mode] if mode else []) + [db] + ([sql] if sql else [])
    if script:
        with open(script, "rb") as f:
            return run(argv, stdin=f)
    return run(argv)


def median_pair(ours, reference):
    """Runs both alternately (warm cache first), RUNS times: medians."""
    ours()
    reference()
    a, b = [], []
    for _ in range(RUNS):
        a.append(ours()[0])
        b.append(reference()[0])
    return statistics.median(a), statistics.median(b)


def invoice_values(i):
    return {
        "id": f"{(i * 2654435761) % 4294967296:08x}-{i % 65536:04x}-4{i % 4096:03x}-8{i % 4096:03x}-{i:012x}",
        "invoiceNumber": f"{24440000000000000000 + i}",
        "source": "upload" if i % 3 else "email",
        "invoiceType": "purchase" if i % 4 else "sale",
        "invoiceDate": f"2024-{i % 12 + 1:02d}-{i % 28 + 1:02d}",
        "amount": f"{i % 10000}.{i % 100:02d}",
        "tax": f"{(i % 10000) * 13 // 100}.{i % 100:02d}",
        "total": f"{(i % 10000) * 113 // 100}.{i % 100:02d}",
        "sellerName": f"深圳市某某科技有限公司{i % 500}",
        "sellerTaxId": f"91440300MA5{i % 10000000:07d}",
        "buyerName": "北京某某信息技术有限公司",
        "buyerTaxId": "91110108MA01XXXXXX",
        "items": json.dumps([{"name": "办公用品", "quantity": 1 + i % 5, "unit_price": 100,
                              "amount": 100 * (1 + i % 5), "tax_rate": 0.13}], ensure_ascii=False),
        "remarks": f"备注 {i}" if i % 10 == 0 else None,
        "recognizedAt": 1700000000000 + i * 1000,
    }


def sql_literal(v):
    if v is None:
        return "NULL"
    if isinstance(v, int):
        return str(v)
    return "'" + v.replace("'", "''") + "'"


def fill_sql(rows):
    out = ["BEGIN;"]
    for r in rows:
        out.append(f"INSERT OR IGNORE INTO invoices ({COLUMNS}) VALUES ("
                   + ", ".join(sql_literal(v) for v in r.values()) + ");")
    out.append("COMMIT;")
    return "\n".join(out) + "\n"


def main():
    work = tempfile.mkdtemp(prefix="kestrix-store-bench-")
    try:
        # An empty database made by the setup hook itself.
        empty_home = os.path.join(work, "empty")
        os.makedirs(empty_home)
        invoke(empty_home, "db_get_processed")
        empty_db = os.path.join(empty_home, IDENT, "invoices.db")
        sqlite(empty_db, "PRAGMA wal_checkpoint(TRUNCATE)")

        # 100,000 stored invoices.
        big_home = os.path.join(work, "big")
        shutil.copytree(empty_home, big_home)
        big_db = os.path.join(big_home, IDENT, "invoices.db")
        fill = os.path.join(work, "fill.sql")
        with open(fill, "w", encoding="utf-8") as f:
            f.write(fill_sql(invoice_values(i) for i in range(100000)))
        sqlite(big_db, script=fill)
        sqlite(big_db, "PRAGMA wal_checkpoint(TRUNCATE)")

        answer = os.path.join(work, "answer.json")
        with open(answer, "wb") as f:
            invoke(big_home, "db_get_invoices", stdout=f)
        answer_bytes = os.path.getsize(answer)
        with open(answer, "rb") as f:
            listed = json.loads(json.loads(f.read()))
        assert len(listed) == 100000, len(listed)

        print(f"store benchmarks, {RUNS} runs each (medians), sqlite3 {subprocess.check_output([SQLITE, '--version']).split()[0].decode()}")
        print(f"  invoker: {os.path.basename(INVOKE)} (process start and setup hook included on both sides)")

        ours, ref = median_pair(lambda: invoke(big_home, "db_get_processed"), lambda: sqlite(big_db, "SELECT 1"))
        print(f"  process start (trivial call)        {ours * 1000:8.1f} ms   sqlite3 shell {ref * 1000:8.1f} ms"
              f"   (db_get_processed on an empty table against SELECT 1)")

        ours, ref = median_pair(lambda: invoke(big_home, "db_get_invoices"), lambda: sqlite(big_db, SELECT_INVOICES))
        _, ref_json = median_pair(lambda: (0.0, 0), lambda: sqlite(big_db, SELECT_INVOICES, mode="-json"))
        print(f"  db_get_invoices, 100,000 rows       {ours * 1000:8.1f} ms   sqlite3 shell {ref * 1000:8.1f} ms"
              f"   ratio {ours / ref:.2f} (goal <= 1.5)   [shell -json {ref_json * 1000:.1f} ms, ratio {ours / ref_json:.2f}]")

        ours, ref = median_pair(lambda: invoke(big_home, "db_get_invoice_numbers"), lambda: sqlite(big_db, SELECT_NUMBERS))
        print(f"  db_get_invoice_numbers, 100,000     {ours * 1000:8.1f} ms   sqlite3 shell {ref * 1000:8.1f} ms"
              f"   ratio {ours / ref:.2f} (goal <= 1.5)")

        # Peak memory of the list: the whole process against a trivial call.
        peak = min(peak_rss([INVOKE, "db_get_invoices"], env_for(big_home)) for _ in range(3))
        base = min(peak_rss([INVOKE, "db_get_processed"], env_for(big_home)) for _ in range(3))
        print(f"  db_get_invoices peak memory         answer {answer_bytes / 1e6:.1f} MB, peak RSS {peak / 1e6:.1f} MB"
              f" (trivial call {base / 1e6:.1f} MB): {(peak - base) / answer_bytes:.2f} x the answer above the"
              f" trivial call, {peak / answer_bytes:.2f} x in all (goal <= 3)")

        # 10,000 new invoices into an empty table, one transaction each side.
        batch = [invoice_values(200000 + i) for i in range(10000)]
        args_file = os.path.join(work, "batch.json")
        with open(args_file, "w", encoding="utf-8") as f:
            json.dump({"invoices": json.dumps(batch, ensure_ascii=False)}, f, ensure_ascii=False)
        batch_sql = os.path.join(work, "batch.sql")
        with open(batch_sql, "w", encoding="utf-8") as f:
            f.write(fill_sql(batch))

        def fresh(name):
            home = os.path.join(work, name)
            shutil.rmtree(home, ignore_errors=True)
            shutil.copytree(empty_home, home)
            return home

        def ours_batch():
            home = fresh("batch-ours")
            result = invoke(home, "db_insert_batch", args_file)
            return result

        def ref_batch():
            home = fresh("batch-ref")
            return sqlite(os.path.join(home, IDENT, "invoices.db"), script=batch_sql)

        ours, ref = median_pair(ours_batch, ref_batch)
        home = fresh("batch-check")
        out = os.path.join(work, "batch-answer")
        with open(out, "wb") as f:
            invoke(home, "db_insert_batch", args_file, stdout=f)
        with open(out) as f:
            assert f.read().strip() == "10000"
        print(f"  db_insert_batch, 10,000 rows        {ours * 1000:8.1f} ms   sqlite3 shell {ref * 1000:8.1f} ms"
              f"   ratio {ours / ref:.2f} (goal <= 1.2)")
        sys.stdout.flush()
        subprocess.check_call([PHASES, big_home, empty_home, args_file, str(RUNS)])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
