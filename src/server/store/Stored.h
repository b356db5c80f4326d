// What the store answers: a value, or that it failed and why. A failure is the only way a
// store method fails; "no such row" is a value (an empty optional, a result of its own).
#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace server {

struct StoreFailure {
    QString reason;
};

template <class T>
class [[nodiscard]] Stored {
public:
    // Anything a T is made of (a row for an optional row, std::nullopt for none).
    template <class U = T>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Stored> &&
                 !std::is_same_v<std::remove_cvref_t<U>, StoreFailure>)
    Stored(U &&value) : v_(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    Stored(StoreFailure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T &operator*() const & { return std::get<0>(v_); }
    T &operator*() & { return std::get<0>(v_); }
    T operator*() && { return std::get<0>(std::move(v_)); }
    const T *operator->() const { return &std::get<0>(v_); }
    T *operator->() { return &std::get<0>(v_); }
    T value_or(T otherwise) const { return ok() ? **this : std::move(otherwise); }
    // Only when !ok().
    const QString &reason() const { return std::get<1>(v_).reason; }

private:
    std::variant<T, StoreFailure> v_;
};

template <class T>
inline constexpr bool isStored = false;
template <class T>
inline constexpr bool isStored<Stored<T>> = true;

// A failure equals no value: `x == Done` holds only when the store answered Done.
template <class T, class U>
    requires(!isStored<U> && requires(const T &t, const U &u) { t == u; })
bool operator==(const Stored<T> &s, const U &value)
{
    return s.ok() && *s == value;
}

// The same answer: both the same value, or both failed (for any reason).
template <class T>
bool operator==(const Stored<T> &a, const Stored<T> &b)
{
    return a.ok() == b.ok() && (!a.ok() || *a == *b);
}

// A write: done, or failed and why.
template <>
class [[nodiscard]] Stored<void> {
public:
    Stored() = default;
    Stored(StoreFailure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    const QString &reason() const { return failure_->reason; }

private:
    std::optional<StoreFailure> failure_;
};

} // namespace server
