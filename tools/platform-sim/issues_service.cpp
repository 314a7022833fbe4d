/*
 * Answers an issues operation by casting the input to its record type, asking the account, and
 * moving the result into a new output record. Service operations come first because they must work
 * before activation; the rest stands behind the activation check. Errors from the account are
 * passed on unchanged.
 */
#include "tools/platform-sim/issues_service.h"

#include <fmt/format.h>

#include "tools/platform-sim/reply.h"

namespace platformsim {

base::Result<std::shared_ptr<tamberly::client::Struct>> issuesOperation(Account& account, std::string_view region,
                                                                        std::string_view resource,
                                                                        std::string_view operation,
                                                                        const tamberly::client::Struct& input) {
  if (resource == "Service") {
    if (operation == "Activate") {
      // Repeating Activate sets the same flag again and gives the same answer.
      account.setIssuesActivated(true);
      quillard::ServiceActivateOutput o = quillard::NewServiceActivateOutput();
      o.RoleFrn = "quillard:Role(demo-notifier)";
      return out(std::move(o));
    }
    if (operation == "Get") {
      quillard::ServiceGetOutput o = quillard::NewServiceGetOutput();
      o.Activated = account.issuesActivated();
      if (o.Activated) o.RoleFrn = "quillard:Role(demo-notifier)";
      return out(std::move(o));
    }
    return nullptr;
  }
  // This stands before the resource tests, so an unknown resource also answers 409 while the
  // service is inactive, and null only once it is active.
  if (!account.issuesActivated()) {
    return base::fail(problem<quillard::ServiceNotActivatedProblem>(
        409, "the issues service is not activated for this account"));
  }
  if (resource == "Feed" && operation == "ListIssues") {
    // A reference cast throws std::bad_cast on a mismatch, so the caller must have decoded the
    // input as the record of this very operation.
    const auto& in = dynamic_cast<const quillard::FeedListIssuesInput&>(input);
    if (in.FeedID != kSelfFeed) {
      return base::fail(problem<quillard::FeedNotFoundProblem>(404, fmt::format("feed {} not found", in.FeedID)));
    }
    auto page = account.listIssues(region, in.State, in.Cursor, in.Limit);
    if (!page) return base::fail(page.error());
    quillard::FeedListIssuesOutput o = quillard::NewFeedListIssuesOutput();
    for (quillard::Issue& issue : page->issues) o.Issues.emplace_back(std::move(issue));
    // The account's cursor goes out as it is, and a client sends it back as Cursor to continue the
    // list.
    o.NextCursor = page->nextCursor;
    return out(std::move(o));
  }
  if (resource == "Issue" && operation == "List") {
    const auto& in = dynamic_cast<const quillard::IssueListInput&>(input);
    // The same listing as the feed's, only without a feed id to check.
    auto page = account.listIssues(region, in.State, in.Cursor, in.Limit);
    if (!page) return base::fail(page.error());
    quillard::IssueListOutput o = quillard::NewIssueListOutput();
    for (quillard::Issue& issue : page->issues) o.Issues.emplace_back(std::move(issue));
    o.NextCursor = page->nextCursor;
    return out(std::move(o));
  }
  if (resource == "Issue" && operation == "Get") {
    const auto& in = dynamic_cast<const quillard::IssueGetInput&>(input);
    auto issue = account.getIssue(region, in.Id);
    if (!issue) return base::fail(issue.error());
    quillard::IssueGetOutput o = quillard::NewIssueGetOutput();
    o.Issue = std::move(*issue);
    return out(std::move(o));
  }
  return nullptr;
}

}  // namespace platformsim
