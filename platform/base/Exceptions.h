#pragma once

#include <exception>
#include <string>

// Every failure of the programs is one of these. Messages are UTF-8.
// The hierarchy lives in a shared library of its own so that the port
// library and the programs agree on one type identity when catching.
class Exception : public std::exception {
public:
    explicit Exception(std::string message);
    ~Exception() override;

    const std::string& Message() const { return m_message; }
    // Code address at which the exception was raised.
    const void* Address() const { return m_address; }
    virtual const char* ClassName() const { return "Exception"; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
    const void* m_address = nullptr;
};

#define LPT_DECLARE_EXCEPTION(Name, Base)                                                          \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        ~Name() override;                                                                          \
        const char* ClassName() const override { return #Name; }                                   \
    }

// The silent kind: the global handler drops it without a message.
LPT_DECLARE_EXCEPTION(EAbort, Exception);
LPT_DECLARE_EXCEPTION(EConvertError, Exception);
LPT_DECLARE_EXCEPTION(ESocketError, Exception);
// The process may not perform the instruction (port I/O without permission).
LPT_DECLARE_EXCEPTION(EPrivilege, Exception);
LPT_DECLARE_EXCEPTION(EInOutError, Exception);
