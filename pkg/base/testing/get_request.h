#pragma once

#include <string>

#include "pkg/base/http.h"

namespace base::testing {

// A GET of `url`, which the test knows to be well formed.
inline Request getRequest(const std::string& url) {
  Request request;
  request.url = Url::parse(url).value();
  return request;
}

}  // namespace base::testing
