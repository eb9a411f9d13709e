/*
 * Turns the characters handed over by a read callback into tokens, with one character of lookahead
 * in _currdata. The constructor loads the first character; after that Lex keeps the line, column
 * and previous-token records around LexToken, which skips blanks and comments, recognises
 * operators itself and passes words, strings and numbers to their own readers. A reader stops on
 * the first character past its token, leaving text in _svalue and numbers in _nvalue or _fvalue
 * until a later token overwrites them. Errors leave by throwing SQCompileError, so no token value
 * stands for failure.
 */
#include "SQLexer.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

struct Keyword {
    const char* name;
    SQInteger tok;
};

// Read in both directions: ReadID goes from spelling to token, Tok2Str from token to spelling. A
// keyword added here also needs its SQToken value.
const Keyword kKeywords[] = {
    {"while", TK_WHILE},
    {"do", TK_DO},
    {"if", TK_IF},
    {"else", TK_ELSE},
    {"break", TK_BREAK},
    {"continue", TK_CONTINUE},
    {"return", TK_RETURN},
    {"null", TK_NULL},
    {"function", TK_FUNCTION},
    {"local", TK_LOCAL},
    {"for", TK_FOR},
    {"foreach", TK_FOREACH},
    {"in", TK_IN},
    {"typeof", TK_TYPEOF},
    {"base", TK_BASE},
    {"delete", TK_DELETE},
    {"try", TK_TRY},
    {"catch", TK_CATCH},
    {"throw", TK_THROW},
    {"clone", TK_CLONE},
    {"yield", TK_YIELD},
    {"resume", TK_RESUME},
    {"switch", TK_SWITCH},
    {"case", TK_CASE},
    {"default", TK_DEFAULT},
    {"this", TK_THIS},
    {"class", TK_CLASS},
    {"extends", TK_EXTENDS},
    {"constructor", TK_CONSTRUCTOR},
    {"instanceof", TK_INSTANCEOF},
    {"true", TK_TRUE},
    {"false", TK_FALSE},
    {"static", TK_STATIC},
    {"enum", TK_ENUM},
    {"const", TK_CONST},
};

} // namespace

// Calls the read callback once, so the source must be ready before the lexer is built, and an
// invalid first character throws from here.
SQLexer::SQLexer(SQLEXREADFUNC rg, SQUserPointer up) : _readf(rg), _up(up) {
    // the first character of the source sits at column 0, so the first line reports columns one
    // lower than the lines after it, as scripts have always seen in compile errors
    Next();
    _currentcolumn = 0;
}

// vsnprintf cuts a longer message to fit the buffer and still terminates it. Line and column keep
// their default of -1, which tells the catcher to use the lexer's own position.
void SQCompileError::Throw(const SQChar* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    throw SQCompileError{buf};
}

// Loads the next character into _currdata. A 0 from the callback means the end of the source, so a
// zero byte in a script ends it there.
void SQLexer::Next() {
    SQInteger t = _readf(_up);
    // Tested before the cast below, which would fold a larger value onto some other character.
    if (t > MAX_CHAR) Error("Invalid character");
    _currentcolumn++;
    if (t != 0) {
        // Going through unsigned char keeps bytes from 128 up positive, as isalpha, isdigit and
        // the other ctype calls require.
        _currdata = (unsigned char)t;
        return;
    }
    _currdata = SQUIRREL_EOB;
    _reached_eof = true;
}

// Knows keywords alone: identifiers, literals and operators give null, which the caller has to
// handle.
const SQChar* SQLexer::Tok2Str(SQInteger tok) {
    for (const Keyword& k : kKeywords)
        if (k.tok == tok) return k.name;
    return nullptr;
}

// Entered with the opening slash and star already consumed. Line breaks in the comment advance
// _currentline but leave _sawnewline alone, so they do not make _prevtoken a '\n'.
void SQLexer::LexBlockComment() {
    for (;;) {
        switch (_currdata) {
        case '*':
            Next();
            if (_currdata == '/') {
                Next();
                return;
            }
            continue;
        case '\n':
            _currentline++;
            Next();
            continue;
        case SQUIRREL_EOB:
            Error("missing \"*/\" in comment");
        default:
            Next();
        }
    }
}

// Stops on the newline without consuming it, because LexToken must see it to count the line and
// set _sawnewline. Reading before testing steps over the '#' or second '/' the caller stopped on.
void SQLexer::LexLineComment() {
    do {
        Next();
    } while (_currdata != '\n' && _currdata != SQUIRREL_EOB);
}

// Scans one token and updates the records about it and its predecessor. _prevtoken becomes '\n'
// when a line break was skipped on the way to this token, otherwise the token before it, so a
// parser can accept a line end where a semicolon could stand.
SQInteger SQLexer::Lex() {
    // Saved first, since LexToken overwrites _tokenline.
    _lasttokenline = _tokenline;
    SQInteger prev = _curtoken;
    _sawnewline = false;
    SQInteger tok = LexToken();
    _prevtoken = _sawnewline ? '\n' : prev;
    _curtoken = tok;
    // Taken after the scan, so it is the column of the lookahead just past the token. For "ab = 1"
    // on the second line, the token ab gets column 3.
    _tokencolumn = _currentcolumn;
    return tok;
}

// Returns the longest operator that matches, consuming characters as they fit, so nothing has to
// be put back. In the nested switches "continue" restarts this loop after a comment, while a token
// returns at once.
SQInteger SQLexer::LexToken() {
    while (_currdata != SQUIRREL_EOB) {
        // Set again after each blank or comment, so it ends up as the line of the token's first
        // character even when a verbatim string runs over several lines.
        _tokenline = _currentline;
        switch (_currdata) {
        case '\t':
        case '\r':
        case ' ':
            Next();
            continue;
        case '\n':
            _currentline++;
            _sawnewline = true;
            Next();
            // Next has already loaded the first character of the new line, so that character is
            // column 1. Resetting before the call would make it one higher.
            _currentcolumn = 1;
            continue;
        case '#':
            LexLineComment();
            continue;
        case '/':
            Next();
            switch (_currdata) {
            case '*':
                Next();
                LexBlockComment();
                continue;
            case '/':
                LexLineComment();
                continue;
            case '=':
                Next();
                return TK_DIVEQ;
            case '>':
                Next();
                return TK_ATTR_CLOSE;
            default:
                return '/';
            }
        case '=':
            Next();
            if (_currdata != '=') return '=';
            Next();
            return TK_EQ;
        // "<-" wins over a comparison with a negative number: "a<-1" reads as a, TK_NEWSLOT, 1,
        // and needs a space after '<' to compare.
        case '<':
            Next();
            switch (_currdata) {
            case '=':
                Next();
                if (_currdata == '>') {
                    Next();
                    return TK_3WAYSCMP;
                }
                return TK_LE;
            case '-':
                Next();
                return TK_NEWSLOT;
            case '<':
                Next();
                return TK_SHIFTL;
            case '/':
                Next();
                return TK_ATTR_OPEN;
            }
            return '<';
        case '>':
            Next();
            if (_currdata == '=') {
                Next();
                return TK_GE;
            }
            // There is no token for a shift with assignment: ">>=" gives TK_SHIFTR and then '='.
            if (_currdata == '>') {
                Next();
                if (_currdata == '>') {
                    Next();
                    return TK_USHIFTR;
                }
                return TK_SHIFTR;
            }
            return '>';
        case '!':
            Next();
            if (_currdata != '=') return '!';
            Next();
            return TK_NE;
        case '@': {
            Next();
            // '@' begins a verbatim string just when a double quote follows directly; otherwise it
            // is a token of its own. ReadString expects _currdata to be on the quote.
            if (_currdata != '"') return '@';
            return ReadString('"', true);
        }
        case '"':
        case '\'':
            // The quote serves as the closing delimiter and also decides the result: '"' gives a
            // string, '\'' an integer.
            return ReadString(_currdata, false);
        case '{':
        case '}':
        case '(':
        case ')':
        case '[':
        case ']':
        case ';':
        case ',':
        case '?':
        case '^':
        case '~': {
            // Kept aside because Next overwrites _currdata.
            SQInteger ret = _currdata;
            Next();
            return ret;
        }
        case '.':
            Next();
            if (_currdata != '.') return '.';
            Next();
            if (_currdata != '.') Error("invalid token '..'");
            Next();
            return TK_VARPARAMS;
        case '&':
            Next();
            if (_currdata != '&') return '&';
            Next();
            return TK_AND;
        case '|':
            Next();
            if (_currdata != '|') return '|';
            Next();
            return TK_OR;
        case ':':
            Next();
            if (_currdata != ':') return ':';
            Next();
            return TK_DOUBLE_COLON;
        case '*':
            Next();
            if (_currdata == '=') {
                Next();
                return TK_MULEQ;
            }
            return '*';
        case '%':
            Next();
            if (_currdata == '=') {
                Next();
                return TK_MODEQ;
            }
            return '%';
        // A sign is not part of a number: "-5" gives '-' and then the integer 5.
        case '-':
            Next();
            if (_currdata == '=') {
                Next();
                return TK_MINUSEQ;
            }
            if (_currdata == '-') {
                Next();
                return TK_MINUSMINUS;
            }
            return '-';
        case '+':
            Next();
            if (_currdata == '=') {
                Next();
                return TK_PLUSEQ;
            }
            if (_currdata == '+') {
                Next();
                return TK_PLUSPLUS;
            }
            return '+';
        default:
            // A number has to start with a digit, so ".5" reads as '.' followed by 5.
            if (isdigit((int)_currdata)) return ReadNumber();
            if (isalpha((int)_currdata) || _currdata == '_') return ReadID();
            {
                // Other characters, such as '$', become their own token value and are left to the
                // parser; control characters are refused here.
                SQInteger c = _currdata;
                if (iscntrl((int)c)) Error("unexpected character(control)");
                Next();
                return c;
            }
        }
    }
    // Token 0 is the end of the source. Calling Lex again gives 0 again, since _currdata stays on
    // the end marker.
    return 0;
}

// The caller has checked the first character, so it is taken untested; digits are allowed from the
// second on.
SQInteger SQLexer::ReadID() {
    _svalue.clear();
    do {
        _svalue.push_back((char)_currdata);
        Next();
    } while (isalnum((int)_currdata) || _currdata == '_');
    // The whole word is compared, case included, so "classes" and "While" are identifiers.
    for (const Keyword& k : kKeywords)
        if (_svalue == k.name) return k.tok;
    return TK_IDENTIFIER;
}

// Entered on the opening quote, leaves just past the closing one, with the decoded bytes in
// _svalue. The outer loop goes round again only for a doubled quote in a verbatim string.
SQInteger SQLexer::ReadString(SQInteger ndelim, bool verbatim) {
    _svalue.clear();
    Next();
    if (_currdata == SQUIRREL_EOB) Error("error parsing the string");
    for (;;) {
        while (_currdata != ndelim) {
            switch (_currdata) {
            case SQUIRREL_EOB:
                Error("unfinished string");
            case '\n':
                if (!verbatim) Error("newline in a constant");
                // The line break becomes part of the string, and is counted here because LexToken
                // does not see it.
                _svalue.push_back((char)_currdata);
                Next();
                _currentline++;
                break;
            case '\\':
                if (verbatim) {
                    // Backslashes are ordinary in a verbatim string: @"a\n" holds three
                    // characters.
                    _svalue.push_back('\\');
                    Next();
                } else {
                    // The escaped character is consumed inside this switch, so an escaped quote
                    // does not reach the loop's test and end the string.
                    Next();
                    switch (_currdata) {
                    case 'x': {
                        Next();
                        if (!isxdigit((int)_currdata)) Error("hexadecimal number expected");
                        // Takes one to four hex digits and keeps the low byte: "\x41" is 4 * 16 +
                        // 1 = 65, 'A', and "\x0141" is 321, whose low byte is again 65. A hex
                        // digit right after a short escape counts as part of it.
                        unsigned v = 0;
                        for (int n = 0; n < 4 && isxdigit((int)_currdata); n++) {
                            int c = (int)_currdata;
                            v = v * 16 + (unsigned)(isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10));
                            Next();
                        }
                        _svalue.push_back((char)v);
                    } break;
                    case 't':
                        _svalue.push_back('\t');
                        Next();
                        break;
                    case 'a':
                        _svalue.push_back('\a');
                        Next();
                        break;
                    case 'b':
                        _svalue.push_back('\b');
                        Next();
                        break;
                    case 'n':
                        _svalue.push_back('\n');
                        Next();
                        break;
                    case 'r':
                        _svalue.push_back('\r');
                        Next();
                        break;
                    case 'v':
                        _svalue.push_back('\v');
                        Next();
                        break;
                    case 'f':
                        _svalue.push_back('\f');
                        Next();
                        break;
                    case '0':
                        // The value can hold zero bytes, so its length has to come from
                        // _svalue.size().
                        _svalue.push_back('\0');
                        Next();
                        break;
                    case '\\':
                        _svalue.push_back('\\');
                        Next();
                        break;
                    case '"':
                        _svalue.push_back('"');
                        Next();
                        break;
                    case '\'':
                        _svalue.push_back('\'');
                        Next();
                        break;
                    default:
                        Error("unrecognised escaper char");
                    }
                }
                break;
            default:
                _svalue.push_back((char)_currdata);
                Next();
            }
        }
        Next();
        if (verbatim && _currdata == '"') { // "" inside a verbatim string is one quote
            _svalue.push_back('"');
            Next();
        } else {
            break;
        }
    }
    // Counted after escapes are decoded, so '\n' is one character, while a character of several
    // UTF-8 bytes is too long.
    if (ndelim == '\'') {
        if (_svalue.empty()) Error("empty constant");
        if (_svalue.size() > 1) Error("constant too long");
        // Read as a signed byte: 'A' gives 65, '\xff' gives -1.
        _nvalue = (SQInteger)(signed char)_svalue[0];
        return TK_INTEGER;
    }
    return TK_STRING_LITERAL;
}

// Collects the digits in buf, without any octal or hex prefix, then converts them according to
// kind.
SQInteger SQLexer::ReadNumber() {
    enum { TINT, TFLOAT, THEX, TOCTAL } kind = TINT;
    auto isoctal = [](SQInteger c) { return c >= '0' && c <= '7'; };
    std::string buf;
    SQInteger firstchar = _currdata;
    Next();
    // A leading 0 means octal only before a digit from 0 to 7: "017" is 15, but "09" and "089"
    // take the decimal branch and give 9 and 89. "018" starts as octal and fails at the 8.
    if (firstchar == '0' && (toupper((int)_currdata) == 'X' || isoctal(_currdata))) {
        if (isoctal(_currdata)) {
            kind = TOCTAL;
            while (isoctal(_currdata)) {
                buf.push_back((char)_currdata);
                Next();
            }
            if (isdigit((int)_currdata)) Error("invalid octal number");
        } else {
            Next();
            kind = THEX;
            while (isxdigit((int)_currdata)) {
                buf.push_back((char)_currdata);
                Next();
            }
            // Two digits fill one byte, so this is the most the integer can hold. Leading zeros
            // count too.
            if (buf.size() > 2 * sizeof(SQInteger)) Error("too many digits for an Hex number");
        }
    } else {
        // A '.' or an exponent anywhere makes a float; the value is the longest prefix that
        // reads as one ("1.2.3" is 1.2), as scripts written for 3.0 expect.
        buf.push_back((char)firstchar);
        while (_currdata == '.' || isdigit((int)_currdata) || toupper((int)_currdata) == 'E') {
            if (toupper((int)_currdata) == 'E') {
                kind = TFLOAT;
                buf.push_back((char)_currdata);
                Next();
                if (_currdata == '+' || _currdata == '-') {
                    buf.push_back((char)_currdata);
                    Next();
                }
                // The digit found here is stored by the push at the end of the loop, which also
                // handles plain digits and dots.
                if (!isdigit((int)_currdata)) Error("exponent expected");
            } else if (_currdata == '.') {
                kind = TFLOAT;
            }
            buf.push_back((char)_currdata);
            Next();
        }
    }
    if (kind == TFLOAT) {
        // strtod stops at the first character that does not fit, so the extra dots or exponents
        // gathered above are ignored.
        _fvalue = (SQFloat)strtod(buf.c_str(), nullptr);
        return TK_FLOAT;
    }
    // integer literals wrap to 32 bits, digit by digit
    SQUnsignedInteger base = kind == THEX ? 16 : kind == TOCTAL ? 8 : 10;
    // Unsigned, so that overflow wraps by definition. "2147483648" becomes -2147483648 in the
    // final cast, and "4294967297" becomes 1.
    SQUnsignedInteger v = 0;
    for (char c : buf) {
        // Letters occur in hex alone: 'F' is 5 + 10 = 15, so "1F" gives 1 * 16 + 15 = 31.
        SQUnsignedInteger d = isdigit((unsigned char)c)
                                  ? (SQUnsignedInteger)(c - '0')
                                  : (SQUnsignedInteger)(toupper(c) - 'A' + 10);
        v = v * base + d;
    }
    _nvalue = (SQInteger)v;
    return TK_INTEGER;
}
