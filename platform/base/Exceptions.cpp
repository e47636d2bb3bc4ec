/*
 * Records the message and the address the constructor returns to, which lies in the code that
 * raises the exception; every destructor is defined here.
 */
#include "platform/base/Exceptions.h"

#include <utility>

Exception::Exception(std::string message)
    : m_message(std::move(message))
    , m_address(__builtin_return_address(0))
{
}

// Out-of-line destructors anchor each class's type information here.
Exception::~Exception() = default;
EAbort::~EAbort() = default;
EConvertError::~EConvertError() = default;
ESocketError::~ESocketError() = default;
EPrivilege::~EPrivilege() = default;
EInOutError::~EInOutError() = default;
