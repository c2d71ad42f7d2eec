#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "asserts.h"

namespace TDC {

// A value or the reason there is none. Reading the wrong side is a programming
// error and is caught by the soft assertion.
template <typename T, typename Error>
class Result
{
public:
    Result(T value)
        : _data(std::in_place_index<0>, std::move(value))
    {
    }
    // The error constructor is only viable when the types differ, so that
    // Result<QString, QString> needs the explicit tag form below.
    template <typename E = Error, typename = std::enable_if_t<!std::is_same_v<T, E>>>
    Result(Error error)
        : _data(std::in_place_index<1>, std::move(error))
    {
    }

    explicit operator bool() const { return _data.index() == 0; }
    bool isValid() const { return _data.index() == 0; }

    const T &operator*() const &
    {
        ASSERT(isValid());
        return std::get<0>(_data);
    }
    T &operator*() &
    {
        ASSERT(isValid());
        return std::get<0>(_data);
    }
    T operator*() &&
    {
        ASSERT(isValid());
        return std::move(std::get<0>(_data));
    }
    const T *operator->() const
    {
        ASSERT(isValid());
        return &std::get<0>(_data);
    }
    T *operator->()
    {
        ASSERT(isValid());
        return &std::get<0>(_data);
    }
    const T &get() const { return **this; }

    const Error &error() const &
    {
        ASSERT(!isValid());
        return std::get<1>(_data);
    }
    Error error() &&
    {
        ASSERT(!isValid());
        return std::move(std::get<1>(_data));
    }

private:
    std::variant<T, Error> _data;
};

// Success without a value, or an error.
template <typename Error>
class Result<void, Error>
{
public:
    Result() = default;
    Result(Error error)
        : _error(std::move(error))
    {
    }

    explicit operator bool() const { return !_error.has_value(); }
    bool isValid() const { return !_error.has_value(); }

    const Error &error() const
    {
        ASSERT(!isValid());
        return *_error;
    }

private:
    std::optional<Error> _error;
};

// A value or nothing.
template <typename T>
using Optional = std::optional<T>;

} // namespace TDC
