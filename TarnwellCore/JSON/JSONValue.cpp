/*
 * Builds JSON values and answers questions about them: member lookup, number views, equality and
 * hashing. An object is one flat vector of members in strictly ascending key order; the two
 * construction paths establish that order, and binary search, the lazily made map and element-wise
 * equality all rely on it. Storage is shared between copies and not changed once published, apart
 * from the map, which is filled once under a flag. Equality and hashing read a number's double
 * only, so values that compare equal also hash alike.
 */
#include "TarnwellCore/JSON/JSONValue.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

namespace tarnwell {

namespace {

// 2^63 as a double: the first integer past the range of int64.
constexpr double twoTo63 = 9223372036854775808.0;
// The largest uint64 rounds up to this value as a double, so a range check has to reject it with
// >=.
constexpr double twoTo64 = 18446744073709551616.0;

// The added constant keeps an input of 0 from mapping to 0, which matters because hash states
// start at 0.
std::uint64_t mix(std::uint64_t x) noexcept {
    // splitmix64 finaliser: spreads every input bit over the whole result.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Depends on order: the old state is mixed in before the next value arrives, so feeding a then b
// differs from b then a. Array hashing needs this.
void feed(std::uint64_t& state, std::uint64_t value) noexcept {
    state = mix(state ^ mix(value));
}

// Looks at the key alone, so a stable sort leaves members with equal keys in their input order.
bool keyOrder(const JSONValue::Member& a, const JSONValue::Member& b) {
    return a.first < b.first;
}

}  // namespace

// Holds what copies of one object share. The keys must be unique and ascending when it is built,
// as nothing here checks them.
struct JSONValue::ObjectStorage {
    explicit ObjectStorage(Members sortedMembers) : members(std::move(sortedMembers)) {}

    Members members;
    // The flag and the map are mutable because objectValue() fills them in through a const object
    // that several threads may share.
    mutable std::once_flag mapMade;
    mutable std::unique_ptr<const Object> map;
    // Null unless withEncodedText() set it, which happens before the storage becomes const.
    std::shared_ptr<const EncodedText> encoded;
};

JSONValue::JSONValue(Object members) {
    Members flat;
    flat.reserve(members.size());
    while (!members.empty()) {
        // Iterating would give const keys and force a string copy; an extracted node lets both key
        // and value be moved out. Taking the first node each time keeps the order ascending.
        auto node = members.extract(members.begin());
        flat.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
    storage_ = std::make_shared<const ObjectStorage>(std::move(flat));
}

JSONValue JSONValue::objectFromMembers(Members members) {
    // True for a pair out of order and also for a pair of equal keys, so either one leads to the
    // sort below, while input already strictly ascending skips it.
    const auto notAscending = [](const Member& a, const Member& b) { return !(a.first < b.first); };
    if (std::adjacent_find(members.begin(), members.end(), notAscending) != members.end()) {
        // Stability is what makes "the last one" mean last in the input.
        std::stable_sort(members.begin(), members.end(), keyOrder);
        // Of each run of equal keys, the last one stays.
        auto kept = members.begin();
        // For a=1, b=2, a=3 the sort gives a=1, a=3, b=2. The first run moves a=3 into slot 0, the
        // second moves b=2 into slot 1, and the erase drops slot 2.
        for (auto run = members.begin(); run != members.end();) {
            auto next = run + 1;
            while (next != members.end() && next->first == run->first) ++next;
            // The test avoids moving a member onto itself. The write position never passes the
            // start of the run, so no unread member is overwritten.
            if (kept != next - 1) *kept = std::move(*(next - 1));
            ++kept;
            run = next;
        }
        members.erase(kept, members.end());
    }
    members.shrink_to_fit();
    JSONValue value;
    value.storage_ = std::make_shared<const ObjectStorage>(std::move(members));
    return value;
}

// The pointer belongs to the shared storage and is valid while some value still holds that
// storage.
const JSONValue::EncodedText* JSONValue::encodedText() const noexcept {
    const auto* object = std::get_if<std::shared_ptr<const ObjectStorage>>(&storage_);
    return object != nullptr ? (*object)->encoded.get() : nullptr;
}

// Makes new storage, since the present one is const and shared; other copies of this object do not
// gain the text. The text is not compared with the members, so the caller must pass their true
// encoding.
JSONValue JSONValue::withEncodedText(EncodedText text) const {
    const auto* object = std::get_if<std::shared_ptr<const ObjectStorage>>(&storage_);
    if (object == nullptr) return *this;
    // The members are shared values, so the copy costs one pointer per member.
    auto storage = std::make_shared<ObjectStorage>((*object)->members);
    storage->encoded = std::make_shared<const EncodedText>(std::move(text));
    JSONValue value;
    value.storage_ = std::shared_ptr<const ObjectStorage>(std::move(storage));
    return value;
}

const JSONValue* JSONValue::findMember(const Members& members, std::string_view key) noexcept {
    const auto it = std::lower_bound(members.begin(), members.end(), key,
                                     [](const Member& member, std::string_view k) { return member.first < k; });
    // The search stops at the first key not less than the wanted one, so equality still has to be
    // tested: looking for "b" among "a" and "c" stops at "c" and gives null.
    return it != members.end() && it->first == key ? &it->second : nullptr;
}

const JSONValue* JSONValue::find(std::string_view key) const {
    const auto* members = objectMembers();
    return members == nullptr ? nullptr : findMember(*members, key);
}

// Works from the double, even when an exact integer is kept. For 9007199254740993 (2^53 + 1) the
// double is 9007199254740992 and that is returned, whereas exactInt64() gives the original.
std::optional<std::int64_t> JSONValue::intValue() const noexcept {
    const auto* number = std::get_if<Number>(&storage_);
    if (number == nullptr || number->exact == Number::Exact::fraction) return std::nullopt;
    const double value = number->value;
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    // The bounds differ because -2^63 fits in int64 and 2^63 does not; casting a double outside
    // the range is undefined.
    if (value < -twoTo63 || value >= twoTo63) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<double> JSONValue::numberValue() const noexcept {
    const auto* number = std::get_if<Number>(&storage_);
    if (number == nullptr) return std::nullopt;
    return number->value;
}

std::optional<std::int64_t> JSONValue::exactInt64() const noexcept {
    const auto* number = std::get_if<Number>(&storage_);
    if (number == nullptr) return std::nullopt;
    switch (number->exact) {
        case Number::Exact::signedInteger:
            return static_cast<std::int64_t>(number->bits);
        case Number::Exact::unsignedInteger:
            return std::nullopt;  // only values past INT64_MAX are kept as unsigned
        case Number::Exact::fraction:
            return std::nullopt;
        case Number::Exact::none:
            break;
    }
    // No integer was kept, so the double decides.
    return intValue();
}

std::optional<std::uint64_t> JSONValue::exactUInt64() const noexcept {
    const auto* number = std::get_if<Number>(&storage_);
    if (number == nullptr) return std::nullopt;
    switch (number->exact) {
        case Number::Exact::signedInteger:
            // Signed integers are stored as their two's complement bits, so the sign shows only
            // after casting back; -1 would otherwise come out as 2^64 - 1.
            if (static_cast<std::int64_t>(number->bits) < 0) return std::nullopt;
            return number->bits;
        case Number::Exact::unsignedInteger:
            return number->bits;
        case Number::Exact::fraction:
            return std::nullopt;
        case Number::Exact::none:
            break;
    }
    const double value = number->value;
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    if (value < 0 || value >= twoTo64) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<JSONValue::ExactInteger> JSONValue::exactInteger() const noexcept {
    const auto* number = std::get_if<Number>(&storage_);
    if (number == nullptr ||
        (number->exact != Number::Exact::signedInteger && number->exact != Number::Exact::unsignedInteger))
        return std::nullopt;
    return ExactInteger{number->exact == Number::Exact::unsignedInteger, number->bits};
}

std::optional<bool> JSONValue::boolValue() const noexcept {
    const auto* value = std::get_if<bool>(&storage_);
    if (value == nullptr) return std::nullopt;
    return *value;
}

const std::string* JSONValue::stringValue() const noexcept {
    return std::get_if<std::string>(&storage_);
}

const JSONValue::Array* JSONValue::arrayValue() const noexcept {
    const auto* shared = std::get_if<std::shared_ptr<const Array>>(&storage_);
    return shared == nullptr ? nullptr : shared->get();
}

const JSONValue::Object* JSONValue::objectValue() const noexcept {
    const auto* shared = std::get_if<std::shared_ptr<const ObjectStorage>>(&storage_);
    if (shared == nullptr) return nullptr;
    const ObjectStorage& object = **shared;
    // Concurrent first callers wait here until one of them has built the map; later calls only
    // read it.
    std::call_once(object.mapMade, [&object] {
        auto map = std::make_unique<Object>();
        // Members arrive in ascending order, so the end is the right hint and each insertion
        // avoids a tree search.
        for (const auto& [key, member] : object.members) map->emplace_hint(map->end(), key, member);
        object.map = std::move(map);
    });
    return object.map.get();
}

const JSONValue::Members* JSONValue::objectMembers() const noexcept {
    const auto* shared = std::get_if<std::shared_ptr<const ObjectStorage>>(&storage_);
    return shared == nullptr ? nullptr : &(*shared)->members;
}

// Kinds must match first, so 1 does not equal true. Numbers compare as doubles: 1 equals 1.0, and
// 2^53 equals 2^53 + 1.
bool operator==(const JSONValue& lhs, const JSONValue& rhs) noexcept {
    if (lhs.kind() != rhs.kind()) return false;
    switch (lhs.kind()) {
        case JSONValue::Kind::null:
            return true;
        case JSONValue::Kind::boolean:
            return *lhs.boolValue() == *rhs.boolValue();
        case JSONValue::Kind::number:
            return *lhs.numberValue() == *rhs.numberValue();
        case JSONValue::Kind::string:
            return *lhs.stringValue() == *rhs.stringValue();
        case JSONValue::Kind::array: {
            const auto* a = lhs.arrayValue();
            const auto* b = rhs.arrayValue();
            // Copies share their storage, so equal pointers settle the matter without walking the
            // elements.
            return a == b || *a == *b;
        }
        case JSONValue::Kind::object: {
            const auto* a = lhs.objectMembers();
            const auto* b = rhs.objectMembers();
            // Both are ordered by key, so an element-wise comparison compares the member sets.
            return a == b || *a == *b;
        }
    }
    return false;
}

std::size_t JSONValue::hash() const noexcept {
    std::uint64_t state = 0;
    hashInto(state);
    return static_cast<std::size_t>(state);
}

void JSONValue::hashInto(std::uint64_t& state) const noexcept {
    // The kind goes in first to keep, say, false and an empty array from feeding the same
    // sequence.
    feed(state, static_cast<std::uint64_t>(kind()));
    switch (kind()) {
        case Kind::null:
            return;
        case Kind::boolean:
            feed(state, *boolValue() ? 1 : 0);
            return;
        case Kind::number: {
            double value = *numberValue();
            if (value == 0) value = 0.0;  // -0.0 equals 0.0, so it must hash alike
            feed(state, std::bit_cast<std::uint64_t>(value));
            return;
        }
        case Kind::string: {
            const auto& text = *stringValue();
            feed(state, text.size());
            feed(state, std::hash<std::string>{}(text));
            return;
        }
        case Kind::array: {
            const auto& elements = *arrayValue();
            // Without the length, [[1],2] and [[1,2]] would feed identical sequences.
            feed(state, elements.size());
            for (const auto& element : elements) element.hashInto(state);
            return;
        }
        case Kind::object: {
            // Members are hashed on their own and combined with XOR, so the result does not depend on the
            // order in which they are visited.
            std::uint64_t combined = 0;
            for (const auto& [key, value] : *objectMembers()) {
                // A fresh state for each member ties its key to its value. Unique keys matter
                // here, since two identical members would cancel out under XOR.
                std::uint64_t member = 0;
                feed(member, std::hash<std::string>{}(key));
                value.hashInto(member);
                combined ^= member;
            }
            feed(state, combined);
            return;
        }
    }
}

}  // namespace tarnwell
