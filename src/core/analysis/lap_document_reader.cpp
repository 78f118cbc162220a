// Reading lap documents: from a RapidJSON tree (from_dict), and from text, where simdjson reads
// the common case fast and RapidJSON takes over whatever simdjson refuses (NaN and Infinity
// tokens, integers beyond 64 bits, a byte-order mark). Both trees go through the same rules.

#include <rapidjson/document.h>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_document_detail.h"
#include "core/analysis/lap_document_rules.h"
#include "core/json/json_reader.h"

#ifdef PISTARO_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace pistaro {
namespace {

using lap_document_detail::NodeKind;

class RapidNode {
 public:
  RapidNode() = default;
  explicit RapidNode(const rapidjson::Value& v) : v_(&v) {}

  NodeKind kind() const noexcept {
    switch (v_->GetType()) {
      case rapidjson::kNullType:
        return NodeKind::Null;
      case rapidjson::kFalseType:
      case rapidjson::kTrueType:
        return NodeKind::Bool;
      case rapidjson::kStringType:
        return NodeKind::String;
      case rapidjson::kArrayType:
        return NodeKind::Array;
      case rapidjson::kObjectType:
        return NodeKind::Object;
      case rapidjson::kNumberType:
        break;
    }
    if (v_->IsDouble()) return NodeKind::Double;
    return v_->IsInt64() ? NodeKind::Int64 : NodeKind::Uint64;
  }
  bool number(double& out) const noexcept {
    if (!v_->IsNumber()) return false;
    out = v_->GetDouble();
    return true;
  }
  bool as_bool() const noexcept { return v_->GetBool(); }
  std::int64_t as_int64() const noexcept { return v_->GetInt64(); }
  std::uint64_t as_uint64() const noexcept { return v_->GetUint64(); }
  double as_double() const noexcept { return v_->GetDouble(); }
  std::string_view as_string() const noexcept { return {v_->GetString(), v_->GetStringLength()}; }
  std::size_t size() const noexcept { return v_->Size(); }

  template <class F>
  void each_member(F&& f) const {
    for (const auto& m : v_->GetObject())
      f(std::string_view(m.name.GetString(), m.name.GetStringLength()), RapidNode(m.value));
  }
  template <class F>
  void each_element(F&& f) const {
    for (const auto& e : v_->GetArray()) f(RapidNode(e));
  }

 private:
  const rapidjson::Value* v_ = nullptr;
};

#ifdef PISTARO_HAVE_SIMDJSON
class SimdNode {
 public:
  SimdNode() = default;
  explicit SimdNode(simdjson::dom::element e) : e_(e) {}

  NodeKind kind() const noexcept {
    using T = simdjson::dom::element_type;
    switch (e_.type()) {
      case T::ARRAY:
        return NodeKind::Array;
      case T::OBJECT:
        return NodeKind::Object;
      case T::INT64:
        return NodeKind::Int64;
      case T::UINT64:
        return NodeKind::Uint64;
      case T::DOUBLE:
        return NodeKind::Double;
      case T::STRING:
        return NodeKind::String;
      case T::BOOL:
        return NodeKind::Bool;
      case T::NULL_VALUE:
        return NodeKind::Null;
    }
    return NodeKind::Null;
  }
  // Each accessor copies the value out of its simdjson_result: a reference into that temporary
  // (say, as the range of a for loop) would dangle.
  bool number(double& out) const noexcept {
    return e_.get_double().get(out) == simdjson::SUCCESS;  // integers come converted
  }
  bool as_bool() const noexcept { return get<bool>(); }
  std::int64_t as_int64() const noexcept { return get<std::int64_t>(); }
  std::uint64_t as_uint64() const noexcept { return get<std::uint64_t>(); }
  double as_double() const noexcept { return get<double>(); }
  std::string_view as_string() const noexcept { return get<std::string_view>(); }
  std::size_t size() const noexcept { return get<simdjson::dom::array>().size(); }

  template <class F>
  void each_member(F&& f) const {
    const auto object = get<simdjson::dom::object>();
    for (simdjson::dom::key_value_pair m : object) f(m.key, SimdNode(m.value));
  }
  template <class F>
  void each_element(F&& f) const {
    const auto array = get<simdjson::dom::array>();
    for (simdjson::dom::element e : array) f(SimdNode(e));
  }

 private:
  // Only called for the kind the node has.
  template <class T>
  T get() const noexcept {
    T value{};
    const auto error = e_.get<T>().get(value);
    (void)error;
    return value;
  }

  simdjson::dom::element e_;
};
#endif

}  // namespace

LapData from_dict(const rapidjson::Value& document) {
  return lap_document_detail::read_lap(RapidNode(document));
}

LapData parse_lap_document(std::string_view text) {
#ifdef PISTARO_HAVE_SIMDJSON
  // One parser per thread keeps its buffers from one document to the next.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS)
    return lap_document_detail::read_lap(SimdNode(root));
#endif
  return from_dict(json::parse(text));
}

}  // namespace pistaro
