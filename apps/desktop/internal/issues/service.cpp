/*
 * Reads the issue feed page by page and builds the client it is read with. newProfileFeed goes
 * through NewService to a Service, whose Open passes its client's list call to readFeed. That loop
 * takes the call as a parameter, so it runs just as well over scripted pages.
 */
#include "apps/desktop/internal/issues/service.h"

#include "pkg/base/env.h"
#include "pkg/base/quote.h"
#include "pkg/clients/plinth-sdk/configurator/client_options.h"

namespace desktop::issues {

base::Result<std::vector<Issue>> readFeed(const base::Context& ctx, const ListIssuesFunc& list) {
  quillard::FeedListIssuesInput in = quillard::NewFeedListIssuesInput();
  in.FeedID = std::string(kFeedID);
  in.State = std::string(kFeedState);
  in.Limit = kPageSize;

  std::vector<Issue> issues;
  for (int page = 0; page < kMaxPages; ++page) {
    auto out = list(ctx, in);
    if (!out) return base::fail(out.error());
    for (const auto& entry : out->Issues) {
      if (entry) issues.push_back(NewIssue(*entry));
    }
    // With 250 issues at 100 a page, the third page ends the loop here; when cursors keep coming,
    // the page limit ends it instead.
    if (!out->NextCursor || out->NextCursor->empty()) break;
    in.Cursor = *out->NextCursor;
  }
  return issues;
}

base::Result<std::vector<Issue>> Service::Open(const base::Context& ctx) const {
  return readFeed(ctx, [this](const base::Context& c, const quillard::FeedListIssuesInput& in) {
    return client_.Feed.ListIssues(c, in);
  });
}

base::Result<std::shared_ptr<const Service>> NewService(const std::string& region, const std::string& profile,
                                                       const std::string& regionSource) {
  // The fallbacks go into a copy, because the error below names the profile as it was passed in,
  // even when empty.
  std::string signAs = profile;
  if (signAs.empty()) signAs = base::env::get("FERNHOLLOW_PROFILE");
  if (signAs.empty()) signAs = "default";
  auto client = quillard::NewClient(
      {plinth::configurator::WithRegion(region, regionSource), plinth::configurator::WithProfile(std::move(signAs))});
  if (!client) {
    return base::fail(base::wrap(client.error(), "quillard client for region {} as profile {}", base::quote(region),
                                 base::quote(profile)));
  }
  return std::make_shared<const Service>(std::move(*client));
}

base::Result<std::shared_ptr<const Feed>> newProfileFeed(const profileclient::Identity& identity) {
  auto service = NewService(identity.Region, identity.Profile, identity.RegionSource);
  if (!service) return base::fail(service.error());
  // Turns the pointer to Service into one to its Feed base, the type the cache stores; ownership
  // moves along with it.
  return std::shared_ptr<const Feed>(std::move(*service));
}

}  // namespace desktop::issues
