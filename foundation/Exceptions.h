#pragma once
// The error types of the whole program. Every failure is an exception derived from Exception; the text
// is what the user sees. Assertion failures also carry the source file and line where they were raised.

#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FWhat.c_str(); }

private:
    QString FMessage;
    std::string FWhat;
};

// A configuration or programming error: the message, then " (file, line N)" as the text.
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const QString& message, const char* file, int line);
    const QString& AssertMessage() const noexcept { return FAssertMessage; }
    const char* File() const noexcept { return FFile; }
    int Line() const noexcept { return FLine; }

private:
    QString FAssertMessage;
    const char* FFile;
    int FLine;
};

// A position outside a list's bounds.
class EListError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void RaiseAssertion(const QString& message, const char* file, int line);

// KV_ASSERT(condition, message): raises EAssertionFailed with the message, file and line when false.
#define KV_ASSERT(cond, msg)                                                                                 \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::RaiseAssertion((msg), __FILE__, __LINE__);                                                     \
    } while (0)
