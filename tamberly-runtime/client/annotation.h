// Annotations: values of any type attached to a package or an operation; an
// annotation's kind is its C++ type.
#pragma once

#include <any>
#include <utility>
#include <vector>

namespace tamberly::client {

using Annotation = std::any;

// An ordered list of annotations. Filled while a package is built, then only
// read (from any thread).
class AnnotationContainer {
 public:
  // Appends a.
  void AddAnnotation(Annotation a) { annotations_.push_back(std::move(a)); }
  // The annotations in insertion order.
  const std::vector<Annotation>& Annotations() const { return annotations_; }

 private:
  std::vector<Annotation> annotations_;
};

// The first annotation of kind T in the list, or null.
template <class T>
const T* findAnnotation(const std::vector<Annotation>& annotations) {
  for (const auto& a : annotations) {
    if (const T* value = std::any_cast<T>(&a)) return value;
  }
  return nullptr;
}

}  // namespace tamberly::client
