// One peer of tools/bench/text_peers.sh reading a whole CSV file into memory, every field as
// text, with all threads: Polars (scanCSV + collect) or DuckDB (a table made from read_csv).
//
//   node text_peers.js polars|duckdb FILE RUNS
//
// Prints "peak_rise_bytes N" (the first read, from the resident size just before it, with the
// peak counter reset), then "rows N" and "ms X" for each read.
const fs = require('fs');
const [tool, file, runsArg] = process.argv.slice(2);
const runs = Number(runsArg || 3);
function status(key) {
  const m = fs.readFileSync('/proc/self/status', 'utf8').match(new RegExp('^' + key + ':\\s+(\\d+)', 'm'));
  return m ? Number(m[1]) * 1024 : -1;
}
(async () => {
  let read;
  if (tool === 'polars') {
    const pl = require('nodejs-polars');
    read = async () => pl.scanCSV(file, { hasHeader: false, inferSchemaLength: 0 }).collectSync().height;
  } else if (tool === 'duckdb') {
    const duck = require('@duckdb/node-api');
    const db = await duck.DuckDBInstance.create(':memory:');
    const c = await db.connect();
    const path = file.replace(/'/g, "''");
    read = async () => {
      await c.run(`CREATE OR REPLACE TABLE t AS SELECT * FROM read_csv('${path}', header = false, ` +
                  `all_varchar = true, delim = ',', quote = '"', escape = '"')`);
      const r = await c.runAndReadAll('SELECT count(*) FROM t');
      return Number(r.getRows()[0][0]);
    };
  } else {
    throw new Error('unknown peer ' + tool);
  }
  fs.writeFileSync('/proc/self/clear_refs', '5');
  const before = status('VmRSS');
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    const rows = await read();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (i === 0) console.log('peak_rise_bytes ' + (status('VmHWM') - before));
    console.log('rows ' + rows);
    console.log('ms ' + ms.toFixed(3));
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
