-- wrk script: GET the URL as given (with the Authorization header from the environment, when
-- set) and one machine-readable summary line at the end for front.sh.
--   APIT8_BENCH_AUTH="Basic ..." wrk ... -s page.lua http://127.0.0.1:PORT/path
-- The header comes from the environment, so no password is on the command line.

local auth = os.getenv("APIT8_BENCH_AUTH")
if auth ~= nil and auth ~= "" then wrk.headers["Authorization"] = auth end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d rps=%.1f mean_us=%.1f p50_us=%.1f p90_us=%.1f p99_us=%.1f " ..
    "non2xx=%d connect_errors=%d read_errors=%d write_errors=%d timeouts=%d\n",
    summary.requests, summary.duration, summary.requests / (summary.duration / 1e6),
    latency.mean, latency:percentile(50), latency:percentile(90), latency:percentile(99),
    e.status, e.connect, e.read, e.write, e.timeout))
end
