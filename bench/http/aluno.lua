-- wrk script: GET <prefix><codigo> with codigo going round 1..rows (each thread from its own
-- start), and one machine-readable summary line at the end for run.sh.
--   APIT8_BENCH_AUTH="Basic ..." wrk ... -s aluno.lua http://127.0.0.1:PORT -- /datasnap/rest/TTeste/aluno/ ROWS
-- The Authorization header comes from the environment, so no password is on the command line.

local auth = os.getenv("APIT8_BENCH_AUTH")
if auth ~= nil and auth ~= "" then wrk.headers["Authorization"] = auth end

local threads = 0

function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end

function init(args)
  prefix = args[1] or "/"
  rows = tonumber(args[2] or "1")
  n = (id * 7919) % rows
end

function request()
  n = n % rows + 1
  return wrk.format("GET", prefix .. n)
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d rps=%.1f mean_us=%.1f p50_us=%.1f p90_us=%.1f p99_us=%.1f " ..
    "non2xx=%d connect_errors=%d read_errors=%d write_errors=%d timeouts=%d\n",
    summary.requests, summary.duration, summary.requests / (summary.duration / 1e6),
    latency.mean, latency:percentile(50), latency:percentile(90), latency:percentile(99),
    e.status, e.connect, e.read, e.write, e.timeout))
end
