// Exceptions, string-to-integer conversion and file-name helpers of the platform layer.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The platform's base exception: a message for the default handler to show.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The silent abort: a command that finds nothing to do stops with it; the default handler shows nothing.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void Abort();

// Leading blanks, an optional sign, then decimal digits or '$' and hex digits, nothing after; 32-bit range
// (hex up to $FFFFFFFF, read as the 32-bit pattern). Throws EConvertError "'<s>' is not a valid integer
// value".
int StrToInt(const QString& s);

// File names. Delimiters are the platform's: '/' here.
QString ExtractFileName(const QString& fileName); // after the last delimiter
QString ExtractFilePath(const QString& fileName); // up to and including the last delimiter
QString ExtractFileDir(const QString& fileName);  // the same without a trailing delimiter
// From the last dot, provided it follows the last delimiter; else empty. Keeps the case.
QString ExtractFileExt(const QString& fileName);
// ASCII letters upper-cased, everything else kept.
QString UpperCase(const QString& s);
