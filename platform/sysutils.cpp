/*
 * Implements the platform's abort, a hand-written integer parser and file-name helpers. StrToInt
 * accepts nothing beyond the documented form and raises EConvertError, quoting the whole string,
 * on any stray character, missing digit or overflow; the file-name functions all split at the last
 * '/' that lastDelimiter finds.
 */
#include "sysutils.h"

#include <cstdint>

void Abort() {
    throw EAbort();
}

int StrToInt(const QString& s) {
    const auto fail = [&]() -> int {
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(s));
    };
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')))
        negative = s[i++] == QLatin1Char('-');
    // Blanks and a sign alone, or an empty string, leave no digits and fail.
    if (i >= n) return fail();

    std::int64_t value = 0;
    if (s[i] == QLatin1Char('$')) {
        if (++i >= n) return fail();
        for (; i < n; ++i) {
            const int digit = QChar(s[i]).isDigit() ? s[i].unicode() - '0'
                              : (s[i].toLower() >= QLatin1Char('a') && s[i].toLower() <= QLatin1Char('f'))
                                  ? s[i].toLower().unicode() - 'a' + 10
                                  : -1;
            if (digit < 0 || s[i].unicode() > 127) return fail();
            value = value * 16 + digit;
            if (value > 0xFFFFFFFFLL) return fail();
        }
        // Hex gives a 32-bit pattern: $FFFFFFFF is -1.
        const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        // '$FFFFFFFF' gives -1 and '-$FFFFFFFF' gives 1.
        return negative ? -bits : bits;
    }
    for (; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < '0' || c > '9') return fail();
        value = value * 10 + (c - '0');
        // 2147483648 passes here so that '-2147483648' reaches INT32_MIN; without a sign the range
        // check below rejects it.
        if (value > 2147483648LL) return fail();
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return fail();
    return static_cast<int>(value);
}

namespace {
qsizetype lastDelimiter(const QString& fileName) {
    return fileName.lastIndexOf(QLatin1Char('/'));
}
} // namespace

QString ExtractFileName(const QString& fileName) {
    return fileName.mid(lastDelimiter(fileName) + 1);
}

QString ExtractFilePath(const QString& fileName) {
    return fileName.left(lastDelimiter(fileName) + 1);
}

QString ExtractFileDir(const QString& fileName) {
    const qsizetype d = lastDelimiter(fileName);
    // 'file' (d = -1) gives '', '/file' (d = 0) keeps '/', and '/a/b' gives '/a'.
    return d <= 0 ? fileName.left(d + 1) : fileName.left(d);
}

QString ExtractFileExt(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // 'a.b/c' has its dot before the last '/' and gives ''; 'c.txt' gives '.txt'.
    return dot > lastDelimiter(fileName) ? fileName.mid(dot) : QString();
}

QString UpperCase(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    return r;
}
