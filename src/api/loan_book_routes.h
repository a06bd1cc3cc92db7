#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "store/loan_book_db.h"

namespace zendra::api {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// One request as the loan book sees it; `params` are the decoded query parameters.
struct TApiRequest {
  std::string method, path, query, body;
  std::multimap<std::string, std::string> params;
};

// One answer. When `file` is set the answer is that file's content (or 404 "Not found").
struct TApiAnswer {
  int status = 200;
  std::string content_type = kJsonContentType;
  std::string cache_control = "no-cache";
  std::string body;
  std::filesystem::path file;
};

// The loan book's own routes: the interface files, the state snapshot, the write routes and
// the document routes. Every route that touches the database runs under one lock, so at
// most one request at a time uses the (not thread-safe) TLoanBookDB and a snapshot never
// sees half a write. Thread-safe.
class TLoanBookRoutes {
 public:
  TLoanBookRoutes(store::TLoanBookDB& db, std::filesystem::path app_dir);

  // Answers every request that reached the loan book; exceptions become the 500 envelope.
  TApiAnswer Handle(const TApiRequest& request);

  const std::filesystem::path& AppDir() const { return app_dir_; }

 private:
  TApiAnswer Route(const TApiRequest& request);
  TApiAnswer StaticFile(const TApiRequest& request) const;

  TApiAnswer State();
  TApiAnswer Preset(const std::string& body);
  TApiAnswer Settings(const std::string& body);
  TApiAnswer Borrower(const std::string& body);
  // These four release `lock` once they have read what they print.
  TApiAnswer Loan(const std::string& body, std::unique_lock<std::mutex>& lock);
  TApiAnswer Repayment(const std::string& body, std::unique_lock<std::mutex>& lock);
  TApiAnswer Penalty(const std::string& body);
  TApiAnswer LoanView(const TApiRequest& request, std::unique_lock<std::mutex>& lock);
  TApiAnswer ReceiptView(const TApiRequest& request, std::unique_lock<std::mutex>& lock);
  TApiAnswer ReportPreview(const TApiRequest& request);
  TApiAnswer ExportReports();
  TApiAnswer Quote(const TApiRequest& request);
  // Loans beyond the snapshot's newest 200: search by number, borrower or phone, filter by
  // status ("open", "closed", "all"), borrower or loan id, newest first, at most 500 at a time.
  TApiAnswer Loans(const TApiRequest& request);

  store::TLoanBookDB& db_;
  const std::filesystem::path app_dir_;
  // Guards db_ for the whole of each loan book route. Never held while the suite runs.
  std::mutex db_lock_;
};

}  // namespace zendra::api
