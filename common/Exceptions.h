// The exception hierarchy shared by the libraries and programs. Every failure that reaches the user
// carries its exact message text in Message; what() returns the same text.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    // The class name as users see it in tool output ("EReadError: Stream read error").
    virtual const char* ClassName() const noexcept { return "Exception"; }

    std::string Message;
};

#define ONDEXA_DECLARE_EXCEPTION(Name, Base)                                                             \
    class Name : public Base {                                                                           \
    public:                                                                                              \
        using Base::Base;                                                                                \
        const char* ClassName() const noexcept override { return #Name; }                                \
    };

// Table and stream errors.
ONDEXA_DECLARE_EXCEPTION(EDatabaseError, Exception)
ONDEXA_DECLARE_EXCEPTION(EMemTableError, EDatabaseError)
ONDEXA_DECLARE_EXCEPTION(EStreamError, Exception)
ONDEXA_DECLARE_EXCEPTION(EReadError, EStreamError)
ONDEXA_DECLARE_EXCEPTION(EFOpenError, EStreamError)
ONDEXA_DECLARE_EXCEPTION(EFCreateError, EStreamError)
ONDEXA_DECLARE_EXCEPTION(EListError, Exception)
ONDEXA_DECLARE_EXCEPTION(EConvertError, Exception)

// Extraction component errors.
ONDEXA_DECLARE_EXCEPTION(EUnZipException, Exception)
ONDEXA_DECLARE_EXCEPTION(EBadZipFile, EUnZipException)
ONDEXA_DECLARE_EXCEPTION(EIncompleteZip, EUnZipException)
ONDEXA_DECLARE_EXCEPTION(ENotAZipFile, EUnZipException)
ONDEXA_DECLARE_EXCEPTION(EFatalUnzipError, EUnZipException)
ONDEXA_DECLARE_EXCEPTION(EUserCanceled, EUnZipException)
ONDEXA_DECLARE_EXCEPTION(EBiggerThanUncompressed, EUnZipException)
ONDEXA_DECLARE_EXCEPTION(ECantWriteUCF, EUnZipException)
ONDEXA_DECLARE_EXCEPTION(ECanceledUnzipToBuffer, EUnZipException)
ONDEXA_DECLARE_EXCEPTION(EZCompressionError, Exception)

#undef ONDEXA_DECLARE_EXCEPTION
