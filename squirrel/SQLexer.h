// Turns source bytes into tokens. Single characters are their own token values.
#pragma once

#include "SQObject.h"

#include <string>

enum SQToken {
    TK_IDENTIFIER = 258,
    TK_STRING_LITERAL,
    TK_INTEGER,
    TK_FLOAT,
    TK_BASE,
    TK_DELETE,
    TK_EQ,
    TK_NE,
    TK_LE,
    TK_GE,
    TK_SWITCH,
    TK_ARROW,
    TK_AND,
    TK_OR,
    TK_IF,
    TK_ELSE,
    TK_WHILE,
    TK_BREAK,
    TK_FOR,
    TK_DO,
    TK_NULL,
    TK_FOREACH,
    TK_IN,
    TK_NEWSLOT,
    TK_MODULO,
    TK_LOCAL,
    TK_CLONE,
    TK_FUNCTION,
    TK_RETURN,
    TK_TYPEOF,
    TK_UMINUS,
    TK_PLUSEQ,
    TK_MINUSEQ,
    TK_CONTINUE,
    TK_YIELD,
    TK_TRY,
    TK_CATCH,
    TK_THROW,
    TK_SHIFTL,
    TK_SHIFTR,
    TK_RESUME,
    TK_DOUBLE_COLON,
    TK_CASE,
    TK_DEFAULT,
    TK_THIS,
    TK_PLUSPLUS,
    TK_MINUSMINUS,
    TK_3WAYSCMP,
    TK_USHIFTR,
    TK_CLASS,
    TK_EXTENDS,
    TK_CONSTRUCTOR,
    TK_INSTANCEOF,
    TK_VARPARAMS,
    TK_TRUE,
    TK_FALSE,
    TK_MULEQ,
    TK_DIVEQ,
    TK_MODEQ,
    TK_ATTR_OPEN,
    TK_ATTR_CLOSE,
    TK_STATIC,
    TK_ENUM,
    TK_CONST
};

struct SQCompileError {
    std::string message;
    SQInteger line = -1; // where it was found, when not where the lexer stands
    SQInteger column = -1;

    // Throws the printf-formatted message (at most 511 bytes): the lexer's and compiler's Error.
    [[noreturn]] static void Throw(const SQChar* fmt, ...);
};

class SQLexer {
public:
    SQLexer(SQLEXREADFUNC rg, SQUserPointer up);
    SQInteger Lex();
    const SQChar* Tok2Str(SQInteger tok);
    template <class... Args> [[noreturn]] void Error(const SQChar* fmt, Args... args) {
        SQCompileError::Throw(fmt, args...);
    }

    SQInteger _prevtoken = -1;
    SQInteger _currentline = 1;
    SQInteger _currentcolumn = 0;
    SQInteger _tokencolumn = 0;
    SQInteger _tokenline = 1;     // line where the current token starts
    SQInteger _lasttokenline = 1; // line of the token before it
    std::string _svalue;          // identifier or string literal bytes
    SQInteger _nvalue = 0;
    SQFloat _fvalue = 0;

private:
    void Next();
    SQInteger LexToken();
    SQInteger ReadString(SQInteger ndelim, bool verbatim);
    SQInteger ReadNumber();
    SQInteger ReadID();
    void LexBlockComment();
    void LexLineComment();

    SQInteger _curtoken = -1;
    bool _sawnewline = false;
    bool _reached_eof = false;
    SQInteger _currdata = 0;
    SQLEXREADFUNC _readf;
    SQUserPointer _up;
};
