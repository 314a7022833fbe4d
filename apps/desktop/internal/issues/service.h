// The issue feed reader over one issues-service client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/internal/issues/feed.h"
#include "apps/desktop/internal/profileclient/identity.h"
#include "pkg/clients/quillard-sdk/client.h"

namespace desktop::issues {

// The read's fixed values: feed "self", state "triggered", 100 per page, at
// most 5 pages.
inline constexpr std::string_view kFeedID = "self";
inline constexpr std::string_view kFeedState = "triggered";
inline constexpr std::int32_t kPageSize = 100;
inline constexpr int kMaxPages = 5;

// One ListIssues call of the Feed resource.
using ListIssuesFunc =
    std::function<base::Result<quillard::FeedListIssuesOutput>(const base::Context&, const quillard::FeedListIssuesInput&)>;

// Pages through the feed with `list`: the first page without a cursor, then
// each page's nextCursor until one is absent or empty, at most kMaxPages
// calls. Null entries are skipped. Any page's error is returned and the
// pages before it are dropped. Any thread.
base::Result<std::vector<Issue>> readFeed(const base::Context& ctx, const ListIssuesFunc& list);

// Feed over one issues-service client. Immutable; any thread.
class Service final : public Feed {
 public:
  explicit Service(quillard::Client client) : client_(std::move(client)) {}

  // readFeed over the client's Feed.ListIssues.
  base::Result<std::vector<Issue>> Open(const base::Context& ctx) const override;

 private:
  quillard::Client client_;
};

// A Service signing as `profile` (else FERNHOLLOW_PROFILE when not empty,
// else "default") in `region`. Errors: "quillard client for region %q as
// profile %q: %w" with the region and profile as passed in. Any thread.
base::Result<std::shared_ptr<const Service>> NewService(const std::string& region, const std::string& profile,
                                                       const std::string& regionSource = "the client's options");

// The issues cache's build function: NewService with the identity's region
// and profile.
base::Result<std::shared_ptr<const Feed>> newProfileFeed(const profileclient::Identity& identity);

}  // namespace desktop::issues
