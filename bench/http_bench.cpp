// http_bench: the running program measured against its ceilings, each pair in the same run.
//   http_bench --program P --bare-server B --books DIR [--runs N] [SECTION ...]
// Sections: posting growth state startup backlog (all by default). Books come from make_book:
// DIR/book-0.sqlite3, DIR/book-100k.sqlite3, DIR/book-1m.sqlite3 (10,000 borrowers, 50,000
// loans and that many repayments). Every figure is the median of the runs; a ratio is the
// median of each run's figure divided by the ceiling of the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_process.h"
#include "bench/ceilings.h"
#include "bench/http_load.h"

namespace zendra::bench {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Defaults for one benchmark invocation. startup_runs is 2 × runs + 1, and main keeps that
// relation when --runs is given, so the start-up median falls on a single run. An empty sections
// set means every default section.
struct TOptions {
  fs::path program, bare_server, books;
  int runs = 5;
  int64_t posts = 3'000;
  int clients = 8;
  int backlog_clients = 32;
  int64_t backlog_posts = 6'000;
  int state_requests = 9;
  int startup_runs = 11;
  std::set<std::string> sections;
};

// The argument is taken by value, so sorting leaves the caller's vector alone. An even count
// averages the two middle values, so {4, 1, 3, 2} gives 2.5; an empty vector gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One line of the closing summary.
struct TSummaryRow {
  // A row with no figure for a column puts "-" there. Rows whose label starts with two spaces
  // qualify the row above them.
  std::string what, figure, ceiling, ratio, goal, verdict;
};

// Flushes after each line so that progress appears as it happens when output goes to a pipe or a
// file.
void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The program (or the bare server) running headless from a folder of its own, on a copy of
// `book` when one is given.
class TRunning {
 public:
  // The book is copied to data/loan_book.sqlite3 under the run's own folder, so the server never
  // writes to the benchmark book. Without a book, the server starts on an empty folder.
  TRunning(const fs::path& program, const std::optional<fs::path>& book,
           const std::vector<std::string>& env = {}) {
    if (book) {
      fs::create_directory(folder_.Path() / "data");
      CopyFile(*book, folder_.Path() / "data" / "loan_book.sqlite3");
    }
    process_ = std::make_unique<TServerProcess>(program, folder_.Path(), env);
    // The banner tells which port the server took. A server that prints none within 120 s stops
    // the section, with its standard error attached.
    const std::optional<uint16_t> port = process_->WaitForBanner(seconds(120));
    if (!port)
      throw std::runtime_error(fmt::format("{} gave no banner; standard error:\n{}",
                                           program.string(), process_->Stderr()));
    port_ = *port;
  }
  // folder_ is declared before process_, so on destruction the process is stopped and released
  // before its folder goes.
  ~TRunning() {
    if (process_) process_->Stop();
  }
  uint16_t Port() const { return port_; }
  TServerProcess& Process() { return *process_; }
  std::string Request(const std::string& method, const std::string& path,
                      const std::string& body = "") const {
    return HttpRequest(method, path, process_->HostName(), port_, body);
  }
  // An empty exit code is reported as a kill after 60 s; any other non-zero code is printed with
  // standard error. Neither one stops the benchmark.
  void Stop() {
    const std::optional<int> code = process_->Stop();
    if (code != 0)
      Say(fmt::format("  warning: the server ended with {}; standard error:\n{}",
                      code ? std::to_string(*code) : "a kill after 60 s", process_->Stderr()));
  }

 private:
  // Each server gets a new temporary folder, so runs never share files.
  TTempFolder folder_{"zendra-bench-run"};
  std::unique_ptr<TServerProcess> process_;
  uint16_t port_ = 0;
};

struct THttpPosting {
  TLoadResult load;
  int64_t peak_kib = 0, anon_kib = 0, file_kib = 0;  // peak; anonymous and file-backed at the end
  double cpu_ms = 0;         // the server's CPU time per request, all threads
  double client_cpu_ms = 0;  // the load client's, on the same machine
};

// Each call starts a new server on a fresh copy of the book and stops it before returning.
THttpPosting PostOverHttp(const fs::path& program, const std::optional<fs::path>& book,
                          const std::vector<TPosting>& plan, int clients) {
  TRunning running(program, book);
  THttpPosting out;
  // The CPU readings bracket only the load, so server start-up is left out. The client figure
  // counts this whole benchmark process, not just the load threads.
  const double cpu_before = running.Process().CpuSeconds();
  const double client_before = ProcessCpuSeconds();
  // Request i posts plan[i], so each planned posting is sent exactly once, with the work spread
  // over `clients` connections by RunLoad.
  out.load = RunLoad(running.Port(), clients, static_cast<int64_t>(plan.size()), [&](int64_t i) {
    return running.Request("POST", "/api/repayment", RepaymentBody(plan[static_cast<size_t>(i)]));
  });
  const auto n = static_cast<double>(plan.size());
  out.client_cpu_ms = (ProcessCpuSeconds() - client_before) * 1000 / n;
  // Gives the server's CPU per request in milliseconds. For example, 1.8 s of CPU over 3,000
  // postings gives 0.6 ms.
  out.cpu_ms = (running.Process().CpuSeconds() - cpu_before) * 1000 / n;
  // Memory is read while the server still runs, before Stop.
  out.peak_kib = running.Process().PeakRssKiB();
  out.anon_kib = running.Process().StatusKiB("RssAnon");
  out.file_kib = running.Process().StatusKiB("RssFile");
  running.Stop();
  return out;
}

// Gives the median, the 99th percentile and the slowest answer of one load run.
std::string LatencyText(const TLoadResult& r) {
  return fmt::format("p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms", r.Percentile(50),
                     r.Percentile(99), r.MaxMs());
}

// Any refused or unanswered request makes the rate meaningless, so the section stops and reports
// the first refusal.
void CheckAllAnswered(const TLoadResult& r, const std::string& what) {
  if (r.refused || r.failed)
    throw std::runtime_error(fmt::format("{}: {} refused, {} unanswered; first refusal: {}", what,
                                         r.refused, r.failed, r.first_refusal));
}

struct TPostingRates {
  THttpPosting http;
  TRate store, bare;  // bare: the mean of the runs before and after the program's
};

// One run of all three on fresh copies of the book: the bare loop, the store, the program,
// and the bare loop again, so that a change of load on the shared machine during the run
// weighs on the ceiling as on the figure.
TPostingRates MeasurePosting(const TOptions& o, const fs::path& book, int clients, int64_t posts) {
  // One plan, read from the original book, serves all four measurements. They post the same
  // amounts to the same loans with the same references.
  const std::vector<TPosting> plan = PlanPostings(book, posts);
  // Each bare run gets its own fresh copy, as the store run does. A copy that already held the
  // plan's references would make the bare loop throw on its duplicate check.
  auto bare = [&book, &plan] {
    TTempFolder work("zendra-bench-ceiling");
    CopyFile(book, work.Path() / "bare.sqlite3");
    return BarePostingRate(work.Path() / "bare.sqlite3", plan);
  };
  TPostingRates rates;
  const TRate bare_before = bare();
  {
    TTempFolder work("zendra-bench-store");
    CopyFile(book, work.Path() / "store.sqlite3");
    rates.store = StorePostingRate(work.Path() / "store.sqlite3", plan);
  }
  rates.http = PostOverHttp(o.program, book, plan, clients);
  CheckAllAnswered(rates.http.load, "posting over HTTP");
  const TRate bare_after = bare();
  // The ceiling is the mean of the bare runs before and after. For example, 2,400/s before and
  // 2,000/s after give 2,200/s.
  rates.bare = {(bare_before.per_second + bare_after.per_second) / 2,
                (bare_before.cpu_ms + bare_after.cpu_ms) / 2};
  return rates;
}

// Books are named book-<name>.sqlite3 in the books folder. A missing book stops the section with a
// message naming make_book.
fs::path Book(const TOptions& o, const std::string& name) {
  const fs::path book = o.books / ("book-" + name + ".sqlite3");
  if (!fs::exists(book)) throw std::runtime_error("missing book " + book.string() + " (make_book)");
  return book;
}

std::string Verdict(bool met) { return met ? "met" : "MISSED"; }

// Converts KiB to MiB; 2,048 KiB is 2.0 MiB.
double MiB(int64_t kib) { return static_cast<double>(kib) / 1024.0; }

// --- repayment posting over HTTP, and the memory it takes -----------------------------------

void PostingBenchmark(const TOptions& o, std::vector<TSummaryRow>& summary) {
  const fs::path book = Book(o, "100k");
  Say(
      fmt::format("\n== Repayment posting: {} clients, {} posts per run, book of 100,000 "
                  "repayments (load {})",
                  o.clients, o.posts, LoadAverage()));
  std::vector<double> http, store, bare, ratio, http_cpu, store_cpu, bare_cpu, cpu_ratio, client;
  std::vector<double> peak_program, peak_bare, memory_ratio, anon, file;
  for (int run = 1; run <= o.runs; ++run) {
    const TPostingRates r = MeasurePosting(o, book, o.clients, o.posts);
    // The bare server under the same requests: the memory ceiling while posting.
    const THttpPosting bare_server =
        PostOverHttp(o.bare_server, std::nullopt, PlanPostings(book, o.posts), o.clients);
    CheckAllAnswered(bare_server.load, "posting to the bare server");
    http.push_back(r.http.load.Rate());
    store.push_back(r.store.per_second);
    bare.push_back(r.bare.per_second);
    // Divides the program's HTTP rate by this run's bare SQL ceiling. For example, 1,100/s against
    // 2,200/s gives 0.500, which just meets the goal.
    ratio.push_back(http.back() / bare.back());
    http_cpu.push_back(r.http.cpu_ms);
    store_cpu.push_back(r.store.cpu_ms);
    bare_cpu.push_back(r.bare.cpu_ms);
    // This ratio is bare CPU over server CPU, so it falls as the server spends more per posting.
    // For example, 0.2 ms bare against 0.8 ms for the server gives 0.25.
    cpu_ratio.push_back(bare_cpu.back() / http_cpu.back());
    client.push_back(r.http.client_cpu_ms);
    peak_program.push_back(MiB(r.http.peak_kib));
    peak_bare.push_back(MiB(bare_server.peak_kib));
    // Divides the program's peak RSS by the bare server's peak under the same requests. For
    // example, 30 MiB against 12 MiB gives 2.5.
    memory_ratio.push_back(peak_program.back() / peak_bare.back());
    anon.push_back(MiB(r.http.anon_kib));
    file.push_back(MiB(r.http.file_kib));
    Say(
        fmt::format("  run {}/{}: http {:.0f}/s ({}) | store alone {:.0f}/s | bare SQL ceiling "
                    "{:.0f}/s | ratio {:.3f}",
                    run, o.runs, http.back(), LatencyText(r.http.load), store.back(), bare.back(),
                    ratio.back()));
    Say(fmt::format(
        "           CPU per posting: server {:.3f} ms (load client {:.3f} ms), "
        "store alone {:.3f} ms, bare SQL {:.3f} ms | peak RSS {:.1f} MiB ({:.1f} "
        "anonymous + {:.1f} file-backed at the end) vs bare server {:.1f} MiB under "
        "the same load ({:.0f}/s)",
        http_cpu.back(), client.back(), store_cpu.back(), bare_cpu.back(), peak_program.back(),
        anon.back(), file.back(), peak_bare.back(), bare_server.load.Rate()));
  }
  // The verdict uses the median of per-run ratios, not the ratio of the medians, so each ratio
  // pairs a figure and a ceiling from the same run.
  const double median_ratio = Median(ratio);
  Say(
      fmt::format("  median: http {:.0f}/s, store alone {:.0f}/s, ceiling {:.0f}/s, ratio {:.3f} "
                  "(goal >= 0.50: {}); CPU per posting: server {:.3f} ms, bare {:.3f} ms",
                  Median(http), Median(store), Median(bare), median_ratio,
                  Verdict(median_ratio >= 0.5), Median(http_cpu), Median(bare_cpu)));
  summary.push_back({fmt::format("Posting, {} clients, 100k book", o.clients),
                     fmt::format("{:.0f} posts/s", Median(http)),
                     fmt::format("{:.0f} posts/s (bare SQL loop)", Median(bare)),
                     fmt::format("{:.2f}", median_ratio), ">= 0.50", Verdict(median_ratio >= 0.5)});
  summary.push_back(
      {"  (CPU per posting: server, all threads)",
       fmt::format("{:.3f} ms (+ {:.3f} ms load client)", Median(http_cpu), Median(client)),
       fmt::format("{:.3f} ms (bare SQL loop)", Median(bare_cpu)),
       fmt::format("{:.2f}", Median(cpu_ratio)), "-", "-"});
  summary.push_back({"  (same postings through TLoanBookDB, no HTTP)",
                     fmt::format("{:.0f} posts/s", Median(store)),
                     fmt::format("{:.0f} posts/s", Median(bare)),
                     fmt::format("{:.2f}", Median(store) / Median(bare)), "-", "-"});
  summary.push_back({"Peak RSS while posting", fmt::format("{:.1f} MiB", Median(peak_program)),
                     fmt::format("{:.1f} MiB (bare server, same load)", Median(peak_bare)),
                     fmt::format("{:.2f}x", Median(memory_ratio)), "-", "-"});
  summary.push_back({"  (after posting: anonymous / file-backed)",
                     fmt::format("{:.1f} / {:.1f} MiB", Median(anon), Median(file)), "-", "-", "-",
                     "-"});
}

// --- growth: the posting rate as the book grows ---------------------------------------------

void GrowthBenchmark(const TOptions& o, std::vector<TSummaryRow>& summary) {
  // Each pair holds the name part of the book file and the label printed for it.
  const std::vector<std::pair<std::string, std::string>> sizes = {
      {"0", "0"}, {"100k", "100,000"}, {"1m", "1,000,000"}};
  Say(
      fmt::format("\n== Growth: posting rate over HTTP with 0, 100,000 and 1,000,000 repayments "
                  "in the book, {} clients, {} posts per run (load {})",
                  o.clients, o.posts, LoadAverage()));
  // Plans are printed from the largest book, where a SCAN of repayments would cost the most.
  for (const std::string& line : PostingQueryPlans(Book(o, "1m"))) Say("  plan: " + line);
  std::map<std::string, std::vector<double>> http, store, bare, http_cpu, bare_cpu;
  std::vector<double> ratio, bare_ratio;
  for (int run = 1; run <= o.runs; ++run) {
    std::map<std::string, double> this_run, this_bare;
    // The three sizes run in turn within every run, so a change of load on the machine falls on
    // all three.
    for (const auto& [name, label] : sizes) {
      const TPostingRates r = MeasurePosting(o, Book(o, name), o.clients, o.posts);
      http[name].push_back(r.http.load.Rate());
      store[name].push_back(r.store.per_second);
      bare[name].push_back(r.bare.per_second);
      http_cpu[name].push_back(r.http.cpu_ms);
      bare_cpu[name].push_back(r.bare.cpu_ms);
      this_run[name] = r.http.load.Rate();
      this_bare[name] = r.bare.per_second;
      Say(
          fmt::format("  run {}/{}, {:>9} repayments: http {:.0f}/s ({}, server CPU {:.3f} ms) | "
                      "store alone {:.0f}/s | bare SQL {:.0f}/s (CPU {:.3f} ms)",
                      run, o.runs, label, r.http.load.Rate(), LatencyText(r.http.load),
                      r.http.cpu_ms, r.store.per_second, r.bare.per_second, r.bare.cpu_ms));
    }
    // Divides the rate at 1,000,000 repayments by the empty-book rate of the same run. For
    // example, 900/s against 1,000/s gives 0.9, above the 0.75 goal.
    ratio.push_back(this_run["1m"] / this_run["0"]);
    bare_ratio.push_back(this_bare["1m"] / this_bare["0"]);
    Say(fmt::format("  run {}/{}: rate at 1,000,000 / rate at 0 = {:.3f} (bare SQL {:.3f})", run,
                    o.runs, ratio.back(), bare_ratio.back()));
  }
  const double median_ratio = Median(ratio);
  Say(
      fmt::format("  median http: {:.0f}/s at 0, {:.0f}/s at 100,000, {:.0f}/s at 1,000,000; "
                  "ratio {:.3f} (goal >= 0.75: {})",
                  Median(http["0"]), Median(http["100k"]), Median(http["1m"]), median_ratio,
                  Verdict(median_ratio >= 0.75)));
  Say(
      fmt::format("  median store alone: {:.0f}/s, {:.0f}/s, {:.0f}/s; bare SQL: {:.0f}/s, "
                  "{:.0f}/s, {:.0f}/s; server CPU per posting {:.3f}, {:.3f}, {:.3f} ms",
                  Median(store["0"]), Median(store["100k"]), Median(store["1m"]), Median(bare["0"]),
                  Median(bare["100k"]), Median(bare["1m"]), Median(http_cpu["0"]),
                  Median(http_cpu["100k"]), Median(http_cpu["1m"])));
  summary.push_back(
      {"Growth: posting at 1,000,000 repayments", fmt::format("{:.0f} posts/s", Median(http["1m"])),
       fmt::format("{:.0f} posts/s (same, 0 repayments)", Median(http["0"])),
       fmt::format("{:.2f}", median_ratio), ">= 0.75", Verdict(median_ratio >= 0.75)});
  summary.push_back({"  (posting at 100,000 repayments)",
                     fmt::format("{:.0f} posts/s", Median(http["100k"])),
                     fmt::format("{:.0f} posts/s", Median(http["0"])),
                     fmt::format("{:.2f}", Median(http["100k"]) / Median(http["0"])), "-", "-"});
  summary.push_back({"  (bare SQL loop at 1,000,000 vs 0)",
                     fmt::format("{:.0f} posts/s", Median(bare["1m"])),
                     fmt::format("{:.0f} posts/s", Median(bare["0"])),
                     fmt::format("{:.2f}", Median(bare_ratio)), "-", "-"});
  // Empty-book CPU over large-book CPU: below 1 means each posting costs the server more as the
  // book grows.
  summary.push_back({"  (server CPU per posting at 1,000,000 vs 0)",
                     fmt::format("{:.3f} ms", Median(http_cpu["1m"])),
                     fmt::format("{:.3f} ms", Median(http_cpu["0"])),
                     fmt::format("{:.2f}", Median(http_cpu["0"]) / Median(http_cpu["1m"])), "-",
                     "-"});
}

// --- the state snapshot ---------------------------------------------------------------------

void StateBenchmark(const TOptions& o, std::vector<TSummaryRow>& summary) {
  const fs::path book = Book(o, "100k");
  Say(
      fmt::format("\n== State snapshot: GET /api/state on 10,000 borrowers, 50,000 loans and "
                  "100,000 repayments, {} requests per run after one warm-up (load {})",
                  o.state_requests, LoadAverage()));
  // The borrower list's plan is printed before the timings, so a SCAN of loans can be read next to
  // them.
  Say("  borrower list plan: " + BorrowerListPlan(book));
  std::vector<double> http, bare, ratio, peak, after_first, after_last;
  size_t bytes = 0;
  for (int run = 1; run <= o.runs; ++run) {
    double bare_seconds = 0;
    {
      TTempFolder work("zendra-bench-ceiling");
      CopyFile(book, work.Path() / "bare.sqlite3");
      bare_seconds = BareStateSeconds(work.Path() / "bare.sqlite3", o.state_requests);
    }
    TRunning running(o.program, book);
    std::vector<double> times;
    double rss_after_first = 0;
    // Request 0 warms the program and is not timed. Its RSS is the baseline for growth over the
    // remaining requests. With state_requests of 9 there are ten requests and nine timings.
    for (int i = 0; i <= o.state_requests; ++i) {
      const THttpAnswer a = Exchange(running.Port(), running.Request("GET", "/api/state"));
      if (a.status != 200)
        throw std::runtime_error(fmt::format("GET /api/state answered {}", a.status));
      // bytes keeps the size of the last answer, which the run line prints.
      bytes = a.bytes;
      if (i > 0) times.push_back(a.seconds);
      if (i == 0) rss_after_first = static_cast<double>(running.Process().RssKiB()) / 1024.0;
    }
    const double rss_after_last = static_cast<double>(running.Process().RssKiB()) / 1024.0;
    peak.push_back(static_cast<double>(running.Process().PeakRssKiB()) / 1024.0);
    running.Stop();
    // Memory that stays after each snapshot (threads keeping freed memory in malloc arenas
    // of their own, say) shows as growth from the first snapshot to the last.
    after_first.push_back(rss_after_first);
    after_last.push_back(rss_after_last);
    const double http_seconds = Median(times);
    http.push_back(http_seconds * 1000);
    bare.push_back(bare_seconds * 1000);
    // Divides the program's time by the bare queries' time, so lower is better. For example, 45 ms
    // against 15 ms gives 3.00, which just meets the goal of at most 3.
    ratio.push_back(http_seconds / bare_seconds);
    Say(
        fmt::format("  run {}/{}: http {:.1f} ms ({:.2f} MB answer) | bare queries {:.1f} ms | "
                    "ratio {:.2f} | RSS {:.1f} MiB after the first snapshot, {:.1f} MiB after "
                    "the last, peak {:.1f} MiB",
                    run, o.runs, http.back(), static_cast<double>(bytes) / 1e6, bare.back(),
                    ratio.back(), rss_after_first, rss_after_last, peak.back()));
  }
  // The same snapshot on the book of 1,000,000 repayments: how it grows with the book.
  std::vector<double> http_1m, bare_1m;
  const fs::path big = Book(o, "1m");
  for (int run = 1; run <= o.runs; ++run) {
    {
      TTempFolder work("zendra-bench-ceiling");
      CopyFile(big, work.Path() / "bare.sqlite3");
      // On the large book, both the bare queries and the HTTP loop time three rounds after a
      // warm-up.
      bare_1m.push_back(BareStateSeconds(work.Path() / "bare.sqlite3", 3) * 1000);
    }
    TRunning running(o.program, big);
    std::vector<double> times;
    for (int i = 0; i <= 3; ++i) {
      const THttpAnswer a = Exchange(running.Port(), running.Request("GET", "/api/state"));
      if (a.status != 200)
        throw std::runtime_error(fmt::format("GET /api/state answered {}", a.status));
      if (i > 0) times.push_back(a.seconds * 1000);
    }
    running.Stop();
    http_1m.push_back(Median(times));
    Say(
        fmt::format("  run {}/{}, book of 1,000,000 repayments: http {:.1f} ms | bare queries "
                    "{:.1f} ms | ratio {:.2f}",
                    run, o.runs, http_1m.back(), bare_1m.back(), http_1m.back() / bare_1m.back()));
  }
  const double median_ratio = Median(ratio);
  Say(
      fmt::format("  median: http {:.1f} ms, bare queries {:.1f} ms, ratio {:.2f} (goal <= 3: {}); "
                  "on the 1,000,000 book: http {:.1f} ms, bare {:.1f} ms",
                  Median(http), Median(bare), median_ratio, Verdict(median_ratio <= 3),
                  Median(http_1m), Median(bare_1m)));
  summary.push_back({"State snapshot, 10k/50k/100k book", fmt::format("{:.1f} ms", Median(http)),
                     fmt::format("{:.1f} ms (its queries, bare)", Median(bare)),
                     fmt::format("{:.2f}x", median_ratio), "<= 3x", Verdict(median_ratio <= 3)});
  summary.push_back({"  (same snapshot, 1,000,000 repayments)",
                     fmt::format("{:.1f} ms", Median(http_1m)),
                     fmt::format("{:.1f} ms (its queries, bare)", Median(bare_1m)),
                     fmt::format("{:.2f}x", Median(http_1m) / Median(bare_1m)), "-", "-"});
  summary.push_back({fmt::format("  (RSS after 1 and after {} snapshots)", o.state_requests + 1),
                     fmt::format("{:.1f} / {:.1f} MiB", Median(after_first), Median(after_last)),
                     "-", "-", "-", "-"});
}

// --- start-up and idle memory ---------------------------------------------------------------

struct TStartup {
  double first_answer_ms = 0, banner_ms = 0;
  double peak_mib = 0;
};

// From the spawn to the first answered GET /api/state, found by polling the ports of the
// range that were free before the start (a port that answers 403 belongs to someone else).
TStartup MeasureStartup(const fs::path& program, const std::optional<fs::path>& book,
                        const std::string& probe = "/api/state") {
  TTempFolder folder("zendra-bench-start");
  if (book) {
    fs::create_directory(folder.Path() / "data");
    CopyFile(*book, folder.Path() / "data" / "loan_book.sqlite3");
  }
  // Ports already busy before the spawn belong to other processes and are never probed.
  std::set<uint16_t> foreign;
  for (uint16_t port : BusyPorts()) foreign.insert(port);
  TServerProcess process(program, folder.Path());
  TStartup out;
  const auto deadline = steady_clock::now() + seconds(60);
  bool answered = false;
  while (!answered && steady_clock::now() < deadline) {
    // Sweeps the port range until one port answers 200 or the 60-second deadline passes. A port
    // that connects but answers anything else is marked foreign and skipped from then on.
    for (int i = 0; i < kPortAttempts && !answered; ++i) {
      const auto port = static_cast<uint16_t>(kFirstPort + i);
      if (foreign.count(port)) continue;
      const THttpAnswer a = Exchange(port, HttpRequest("GET", probe, process.HostName(), port));
      if (!a.connected) continue;
      if (a.status == 200) {
        // The time is measured from the process's start, so it includes the spawn.
        out.first_answer_ms =
            duration<double>(steady_clock::now() - process.Started()).count() * 1000;
        answered = true;
      } else {
        foreign.insert(port);
      }
    }
    // Between sweeps there is a pause of only 200 µs, so the first answer is caught close to when
    // it becomes possible.
    if (!answered) std::this_thread::sleep_for(microseconds(200));
  }
  if (!answered)
    throw std::runtime_error(program.string() + " never answered; " + process.Stderr());
  // The banner may appear after the first answer. Its time is taken from when the banner was seen,
  // not from when this wait returns.
  if (process.WaitForBanner(seconds(30)))
    out.banner_ms = duration<double>(process.BannerSeen() - process.Started()).count() * 1000;
  // The server stays idle for 300 ms before its peak RSS is read.
  std::this_thread::sleep_for(milliseconds(300));
  out.peak_mib = static_cast<double>(process.PeakRssKiB()) / 1024.0;
  // An unclean stop is reported but does not end the benchmark.
  if (process.Stop() != 0) Say("  warning: the server did not end cleanly: " + process.Stderr());
  return out;
}

void StartupBenchmark(const TOptions& o, std::vector<TSummaryRow>& summary) {
  Say(
      fmt::format("\n== Start-up: spawn to first answered request, headless, fresh folder; "
                  "idle peak RSS 300 ms later; {} runs each, alternating (load {})",
                  o.startup_runs, LoadAverage()));
  std::vector<double> program, bare, ratio, banner, peak_program, peak_bare, peak_ratio;
  std::vector<double> program_book, peak_book, open_new, open_existing;
  const fs::path book = Book(o, "100k");
  for (int run = 1; run <= o.startup_runs; ++run) {
    {
      // Where the program's extra start-up time goes: opening (or creating) the book.
      TTempFolder work("zendra-bench-open");
      // The path has no file yet, so this times the creation of a new book.
      open_new.push_back(OpenBookMs(work.Path() / "new.sqlite3"));
      CopyFile(book, work.Path() / "existing.sqlite3");
      open_existing.push_back(OpenBookMs(work.Path() / "existing.sqlite3"));
    }
    // Within each run the bare server, the program on a new folder and the program on the 100k
    // book start one after another, so load changes weigh on all three alike.
    const TStartup b = MeasureStartup(o.bare_server, std::nullopt);
    const TStartup p = MeasureStartup(o.program, std::nullopt);
    const TStartup pb = MeasureStartup(o.program, book, "/api/zendra/info");
    program.push_back(p.first_answer_ms);
    bare.push_back(b.first_answer_ms);
    // For example, a program at 60 ms against a bare server at 25 ms gives 2.40, which misses the
    // goal of at most 2.
    ratio.push_back(p.first_answer_ms / b.first_answer_ms);
    banner.push_back(p.banner_ms);
    peak_program.push_back(p.peak_mib);
    peak_bare.push_back(b.peak_mib);
    peak_ratio.push_back(p.peak_mib / b.peak_mib);
    program_book.push_back(pb.first_answer_ms);
    peak_book.push_back(pb.peak_mib);
    Say(fmt::format(
        "  run {}/{}: program {:.1f} ms (banner at {:.1f} ms) | bare server {:.1f} ms "
        "| ratio {:.2f} | idle peak RSS {:.1f} MiB vs {:.1f} MiB, ratio {:.2f} | on "
        "the 100k book: first answer (GET /api/zendra/info) at {:.1f} ms, idle peak "
        "RSS {:.1f} MiB",
        run, o.startup_runs, p.first_answer_ms, p.banner_ms, b.first_answer_ms, ratio.back(),
        p.peak_mib, b.peak_mib, peak_ratio.back(), pb.first_answer_ms, pb.peak_mib));
  }
  const double median_ratio = Median(ratio), median_peak_ratio = Median(peak_ratio);
  Say(fmt::format(
      "  median: program {:.1f} ms, bare {:.1f} ms, ratio {:.2f} (goal <= 2: {}); "
      "banner at {:.1f} ms",
      Median(program), Median(bare), median_ratio, Verdict(median_ratio <= 2), Median(banner)));
  Say(
      fmt::format("  median time to open the book in-process: {:.1f} ms for a new book, {:.1f} ms "
                  "for the 100k book",
                  Median(open_new), Median(open_existing)));
  Say(fmt::format(
      "  median idle peak RSS: program {:.1f} MiB, bare {:.1f} MiB, ratio {:.2f} "
      "(goal <= 2: {})",
      Median(peak_program), Median(peak_bare), median_peak_ratio, Verdict(median_peak_ratio <= 2)));
  summary.push_back({"Start-up to first answer (new book)",
                     fmt::format("{:.1f} ms", Median(program)),
                     fmt::format("{:.1f} ms (bare cpp-httplib server)", Median(bare)),
                     fmt::format("{:.2f}x", median_ratio), "<= 2x", Verdict(median_ratio <= 2)});
  summary.push_back(
      {"  (banner line printed)", fmt::format("{:.1f} ms", Median(banner)), "-", "-", "-", "-"});
  summary.push_back({"  (of which TLoanBookDB creating the new book)",
                     fmt::format("{:.1f} ms", Median(open_new)), "-", "-", "-", "-"});
  summary.push_back({"  (start on the 100k book, first answer GET /api/zendra/info)",
                     fmt::format("{:.1f} ms", Median(program_book)),
                     fmt::format("{:.1f} ms", Median(bare)),
                     fmt::format("{:.2f}x", Median(program_book) / Median(bare)), "-", "-"});
  summary.push_back({"Idle peak RSS", fmt::format("{:.1f} MiB", Median(peak_program)),
                     fmt::format("{:.1f} MiB (bare cpp-httplib server)", Median(peak_bare)),
                     fmt::format("{:.2f}x", median_peak_ratio), "<= 2x",
                     Verdict(median_peak_ratio <= 2)});
  summary.push_back({"  (idle peak RSS on the 100k book)",
                     fmt::format("{:.1f} MiB", Median(peak_book)),
                     fmt::format("{:.1f} MiB", Median(peak_bare)),
                     fmt::format("{:.2f}x", Median(peak_book) / Median(peak_bare)), "-", "-"});
}

// --- the listen backlog: latency tail at 32 clients -----------------------------------------

void BacklogBenchmark(const TOptions& o, std::vector<TSummaryRow>& summary) {
  const fs::path book = Book(o, "100k");
  Say(
      fmt::format("\n== Latency tail at {} clients, {} posts per run, one connection per request: "
                  "a listen backlog too small for the clients shows as answers that wait 1 s or "
                  "more for a retried SYN (load {})",
                  o.backlog_clients, o.backlog_posts, LoadAverage()));
  std::vector<double> p99, max, slow, bare_p99, bare_max, bare_slow;
  // Uses half the runs, at least one: 5 runs give 2, and 1 run gives 1.
  const int runs = std::max(1, o.runs / 2);
  for (int run = 1; run <= runs; ++run) {
    // A plan is drawn per run. The program posts to a copy of the book, and the bare server
    // receives the same requests without one.
    const std::vector<TPosting> plan = PlanPostings(book, o.backlog_posts);
    const THttpPosting program = PostOverHttp(o.program, book, plan, o.backlog_clients);
    CheckAllAnswered(program.load, "posting at 32 clients");
    const THttpPosting bare = PostOverHttp(o.bare_server, std::nullopt, plan, o.backlog_clients);
    CheckAllAnswered(bare.load, "posting to the bare server at 32 clients");
    p99.push_back(program.load.Percentile(99));
    max.push_back(program.load.MaxMs());
    // Counts answers slower than 900 ms, the range where a wait for a retried SYN falls.
    slow.push_back(static_cast<double>(program.load.SlowerThan(900)));
    bare_p99.push_back(bare.load.Percentile(99));
    bare_max.push_back(bare.load.MaxMs());
    bare_slow.push_back(static_cast<double>(bare.load.SlowerThan(900)));
    Say(fmt::format(
        "  run {}/{}: program {:.0f}/s, {}, p99.9 {:.1f} ms, {} of {} over 0.9 s | "
        "bare server (backlog 5) {:.0f}/s, {}, {} over 0.9 s",
        run, runs, program.load.Rate(), LatencyText(program.load), program.load.Percentile(99.9),
        program.load.SlowerThan(900), program.load.latency_ms.size(), bare.load.Rate(),
        LatencyText(bare.load), bare.load.SlowerThan(900)));
  }
  Say(
      fmt::format("  median: program p99 {:.1f} ms, max {:.1f} ms, {:.0f} over 0.9 s | bare "
                  "server p99 {:.1f} ms, max {:.1f} ms, {:.0f} over 0.9 s",
                  Median(p99), Median(max), Median(slow), Median(bare_p99), Median(bare_max),
                  Median(bare_slow)));
  // The goal is judged on the median of the slowest answers alone; it is met when that median is
  // under 1,000 ms.
  summary.push_back(
      {fmt::format("Posting latency at {} clients", o.backlog_clients),
       fmt::format("p99 {:.1f} ms, max {:.1f} ms", Median(p99), Median(max)),
       fmt::format("bare server: p99 {:.1f} ms, max {:.1f} ms", Median(bare_p99), Median(bare_max)),
       "-", "no answer >= 1 s", Verdict(Median(max) < 1000)});
}

// Diagnostics, not in the default set: on each book, the bare loop with the program's schema
// and settings; the same without the plain mpesa_ref index (no query uses it: every lookup
// goes through UPPER(mpesa_ref)); the same with a 64 MiB page cache instead of 8 MiB; and the
// store alone.
void CeilingsBenchmark(const TOptions& o, std::vector<TSummaryRow>&) {
  // Each pair holds a label and the SQL run once before the bare loop. The empty string runs
  // nothing.
  const std::vector<std::pair<std::string, std::string>> variants = {
      {"program's schema and settings", ""},
      {"without the plain mpesa_ref index", "DROP INDEX IF EXISTS idx_repayments_mpesa;"},
      {"with a 64 MiB page cache", "PRAGMA cache_size=-65536;"}};
  for (const char* name : {"0", "100k", "1m"}) {
    const fs::path book = Book(o, name);
    Say(fmt::format("\n== Posting without the program, book {}, {} posts per run (load {})", name,
                    o.posts, LoadAverage()));
    const std::vector<TPosting> plan = PlanPostings(book, o.posts);
    for (int run = 1; run <= o.runs; ++run) {
      TTempFolder work("zendra-bench-ceiling");
      std::string line = fmt::format("  run {}/{}:", run, o.runs);
      // Each variant gets a fresh copy, removed afterwards, so a dropped index or earlier postings
      // never carry into the next variant.
      for (const auto& [label, sql] : variants) {
        CopyFile(book, work.Path() / "bare.sqlite3");
        const TRate r = BarePostingRate(work.Path() / "bare.sqlite3", plan, sql);
        line +=
            fmt::format(" bare SQL, {}: {:.0f}/s ({:.3f} ms CPU) |", label, r.per_second, r.cpu_ms);
        fs::remove(work.Path() / "bare.sqlite3");
      }
      // The store run gets its own copy, separate from the bare variants.
      CopyFile(book, work.Path() / "store.sqlite3");
      const TRate store = StorePostingRate(work.Path() / "store.sqlite3", plan);
      Say(line +
          fmt::format(" store alone {:.0f}/s ({:.3f} ms CPU)", store.per_second, store.cpu_ms));
    }
  }
}

// Prints the rows as a Markdown table, even when a failure cut the sections short.
void PrintSummary(const std::vector<TSummaryRow>& summary) {
  Say("\n== Summary (medians; ratio = figure / ceiling)");
  Say("| measure | figure | ceiling | ratio | goal | |");
  Say("|---|---|---|---|---|---|");
  for (const TSummaryRow& r : summary)
    Say(fmt::format("| {} | {} | {} | {} | {} | {} |", r.what, r.figure, r.ceiling, r.ratio, r.goal,
                    r.verdict));
}

constexpr const char* kUsage =
    "usage: http_bench --program PATH --bare-server PATH --books DIR [--runs N] [--posts N]\n"
    "                  [SECTION ...]   sections: posting growth state startup backlog\n";

}  // namespace
}  // namespace zendra::bench

int main(int argc, char** argv) {
  using namespace zendra::bench;
  TOptions o;
  // A flag that takes a value needs a following argument. Without one it falls through, like an
  // unknown word, to the usage text and exit code 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--program" && has_value) {
      o.program = fs::absolute(argv[++i]);
    } else if (arg == "--bare-server" && has_value) {
      o.bare_server = fs::absolute(argv[++i]);
    } else if (arg == "--books" && has_value) {
      o.books = fs::absolute(argv[++i]);
    } else if (arg == "--runs" && has_value) {
      // atoi gives 0 for text that is not a number, and max raises that to 1. startup_runs follows
      // as 2 × runs + 1, so --runs 3 gives 7.
      o.runs = std::max(1, std::atoi(argv[++i]));
      o.startup_runs = 2 * o.runs + 1;
    } else if (arg == "--posts" && has_value) {
      o.posts = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "posting" || arg == "growth" || arg == "state" || arg == "startup" ||
               arg == "backlog" || arg == "ceilings") {
      o.sections.insert(arg);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // The program, the bare server and the books folder are all required. Missing any of them prints
  // the usage and exits with 2.
  if (o.program.empty() || o.bare_server.empty() || o.books.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // With no section named, every default section runs. The ceilings section runs only when named.
  auto wanted = [&o](const char* s) { return o.sections.empty() || o.sections.count(s) > 0; };
  std::vector<TSummaryRow> summary;
  try {
    Say(fmt::format("http_bench: {} runs per figure; load average at the start {}", o.runs,
                    LoadAverage()));
    // Sections run in this fixed order, whatever order they were named in.
    if (wanted("startup")) StartupBenchmark(o, summary);
    if (wanted("posting")) PostingBenchmark(o, summary);
    if (wanted("backlog")) BacklogBenchmark(o, summary);
    if (wanted("state")) StateBenchmark(o, summary);
    if (wanted("growth")) GrowthBenchmark(o, summary);
    if (o.sections.count("ceilings")) CeilingsBenchmark(o, summary);
    PrintSummary(summary);
    Say(fmt::format("load average at the end {}", LoadAverage()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_bench: %s\n", e.what());
    PrintSummary(summary);
    return 1;
  }
}
