// Call: the way service calls use a client cache, with one retry when the
// service refuses credentials that were rewritten since the client was built.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "apps/desktop/internal/apierr/auth_failure.h"
#include "apps/desktop/internal/profileclient/cache.h"
#include "pkg/base/log.h"
#include "pkg/base/result.h"

namespace desktop::profileclient {

namespace detail {

// Call's access to the cache's internal steps.
struct CacheAccess {
  template <class Client>
  static auto acquire(Cache<Client>& cache) {
    return cache.acquire();
  }
  template <class Client>
  static std::string invalidate(Cache<Client>& cache, std::uint64_t generation) {
    return cache.invalidate(generation);
  }
};

template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<base::Result<T>> : std::true_type {};

}  // namespace detail

// Runs `operation(const Client&)`, which returns a base::Result<T> (T may be
// void), on the cache's client for the current identity, and gives its
// result:
//   - a failed build: the build error, as it came;
//   - an answer that is no refusal (apierr::IsAuthFailure), success included:
//     that answer;
//   - a refusal: the client is dropped (LastAttempt reports Refused). When
//     the credentials file has not changed since the build (or cannot be
//     examined) the refusal is returned. Otherwise one log line, a rebuild
//     and one more run: a failed rebuild gives the first refusal, not the
//     build error; a second refusal drops that client too and is returned.
// At most one retry. The operation runs outside the cache's lock, so calls
// on one cache may overlap; any thread.
template <class Client, class Operation>
std::invoke_result_t<Operation&, const Client&> Call(Cache<Client>& cache, Operation&& operation) {
  using R = std::invoke_result_t<Operation&, const Client&>;
  static_assert(detail::IsResult<R>::value, "the operation must return a base::Result");

  auto first = detail::CacheAccess::acquire(cache);
  if (!first) return base::fail(first.error());
  R result = operation(std::as_const(*first->client));
  if (result || !apierr::IsAuthFailure(result.error())) return result;

  const std::string now = detail::CacheAccess::invalidate(cache, first->generation);
  if (now.empty() || now == first->stamp) return result;

  base::logf("profileclient: identity refused and the profile has been rewritten since, rebuilding");
  auto second = detail::CacheAccess::acquire(cache);
  if (!second) return result;
  R retried = operation(std::as_const(*second->client));
  if (!retried && apierr::IsAuthFailure(retried.error())) {
    detail::CacheAccess::invalidate(cache, second->generation);
  }
  return retried;
}

}  // namespace desktop::profileclient
