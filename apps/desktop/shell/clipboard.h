// The system clipboard, as the page's setClipboardText reaches it.
#pragma once

#include <string>

#include "pkg/base/error.h"

namespace desktop::shell {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts text on the clipboard. Any thread; from other threads the text is
  // placed on the UI thread shortly after the call returns.
  base::Error setText(std::string text) { return setTextImpl(std::move(text)); }

 protected:
  virtual base::Error setTextImpl(std::string text) = 0;
};

}  // namespace desktop::shell
