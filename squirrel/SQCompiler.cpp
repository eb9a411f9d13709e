/*
 * Compiles Squirrel source in one pass: statement and expression methods pull tokens from the
 * lexer and emit register bytecode straight into the function being built, with no syntax tree
 * between. An Exp tells where a value is, and reading it is put off so that an assignment, call or
 * delete can still use the place itself. Registers form a stack, locals at the bottom and
 * temporaries above, freed in reverse order. _fs points to the function now receiving code; a
 * nested function swaps in its own state and hands the finished prototype to its parent. Errors
 * end the compile by exception.
 */
#include "SQCompiler.h"

#include "SQLexer.h"
#include "SQVM.h"

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// EK_REG is a finished value; the other three name a place, which is what the left side of an
// assignment needs.
enum ExpKind { EK_REG, EK_LOCAL, EK_OUTER, EK_FIELD };

// Where an expression's value is: in a register, a local, an outer variable, or a slot of an
// object (obj register, key register or literal) not yet read.
struct Exp {
    ExpKind k = EK_REG;
    // A register for EK_REG and EK_LOCAL, but for EK_OUTER an index into the function's outer
    // variables.
    int reg = -1;
    int obj = -1;
    // A literal index when keylit is set, otherwise a register; the two are not interchangeable,
    // and stores accept just the register.
    int key = -1;
    bool keylit = false;
    bool isbase = false; // the value is `base`: its slots are read at once and never assigned
    // For the value of an operator, what its last operand was. 3.0 let such a value pass as that
    // operand where a place is needed (`-a = 1` and `b + a = 1` assigned a temporary, `-t.x = 1`
    // wrote garbage); we refuse it, at the point where 3.0 decided.
    ExpKind operand = EK_REG;
};

// What 3.0 took an expression for where it needed a place: `base` passed as a slot.
ExpKind SeenAs(const Exp& e) {
    // `-a` with a local a has kind EK_REG and operand EK_LOCAL, so it is seen as a local here.
    if (e.isbase) return EK_FIELD;
    return e.k == EK_REG ? e.operand : e.k;
}

struct LocalVar {
    SQObjectPtr name;
    // Equal to the entry's index in _vlocals, because locals fill registers from 0 without gaps.
    SQInteger pos;
    SQInteger startop;
    // Set when a nested function uses the variable; leaving the scope then needs an OP_CLOSE.
    bool captured;
    bool hidden = false; // holds a statement's value, not a variable: no local info
};

struct LoopInfo {
    std::vector<SQInteger> breaks;
    std::vector<SQInteger> continues;
    // Try blocks open in the function, and locals in scope, when the loop began. A jump out of the
    // body uses them to undo what was added since.
    SQInteger traps;
    SQInteger nlocals;
    bool isswitch;
};

const unsigned char kNoReg = 0xFF;
// Registers travel in one-byte operands where 0xFF means none. With 250 as the cap the highest
// register is 249, and the 3 that EndFunction adds bring the frame to 253 at most.
const int kMaxRegs = 250;

// State of one function while it is compiled. It lives on the native stack, and _parent links it
// to the enclosing function, the chain FindOuter climbs.
struct FuncState {
    FuncState(SQSharedState* ss, FuncState* parent) : _parent(parent), _sstate(ss) {
        _proto = SQObjectPtr(SQFunctionProto::Create(ss));
        // Maps a literal to its index, so a string used many times in a function takes one entry.
        _literalmap = SQObjectPtr(SQTable::Create(ss, 0));
    }
    SQFunctionProto* P() { return _funcproto(_proto); }
    SQInteger PC() const { return (SQInteger)_funcproto(_proto)->_instructions.size(); }

    FuncState* _parent;
    SQSharedState* _sstate;
    SQObjectPtr _proto;
    SQObjectPtr _literalmap;
    std::vector<LocalVar> _vlocals;
    SQInteger _freereg = 0;
    SQInteger _traps = 0;
    SQInteger _lastline = -1;
    // Position of the latest jump landing. Shortcuts that rewrite the last instruction compare
    // against it: if a jump lands after that instruction, another path skips it and it must stay
    // as it is.
    SQInteger _lastjumptarget = -1;
    bool _lineopt = false; // an OP_LINE just emitted may still give way to the next one
    std::vector<LoopInfo> _loops;
};

// How deep the parser may recurse. Scripts nest far less (a parenthesis or a nested literal is
// two expression levels; `else if` chains and `||`/`&&` chains nest nothing); the bounds turn
// deeply nested input (generated code, hostile compilestring calls) into a compile error instead
// of a native stack overflow. All three at their limit take about 2 MB of stack in a sanitizer
// build and a fifth of that in a release build.
const SQInteger kMaxExpressionDepth = 400;
const SQInteger kMaxStatementDepth = 200;
const SQInteger kMaxFunctionDepth = 50;

// Good for one compile: _fs refers to a FuncState inside Compile and means nothing once that has
// returned or thrown.
class Compiler {
public:
    Compiler(SQVM* v, SQLEXREADFUNC rg, SQUserPointer up, const SQChar* sourcename, bool lineinfo)
        : _vm(v), _lex(rg, up), _lineinfo(lineinfo) {
        _sourcename = SQObjectPtr(_ss(v)->Str(sourcename));
    }

    // Builds the whole script as a vararg function called main. out is assigned last, so it keeps
    // its old value when the compile fails.
    void Compile(SQObjectPtr& out) {
        FuncState fs(_ss(_vm), nullptr);
        _fs = &fs;
        fs.P()->_sourcename = _sourcename;
        fs.P()->_name = SQObjectPtr(_ss(_vm)->Str("main"));
        // `this` has to come first: code for bare names and function statements refers to it as
        // register 0.
        AddParam(SQObjectPtr(_ss(_vm)->Str("this")));
        AddParam(SQObjectPtr(_ss(_vm)->Str("vargv")));
        fs.P()->_varparams = true;
        Lex();
        while (_token > 0) {
            Statement();
            if (_lex._prevtoken != '}' && _lex._prevtoken != ';') OptionalSemicolon();
        }
        if (_fault) throw *_fault;
        // the script's own locals end before the closing line and return, its parameters at it
        PopLocals((SQInteger)fs.P()->_parameters.size(), false);
        AddLineInfos(_lex._currentline, true);
        EndFunction(fs);
        out = fs._proto;
    }

    SQInteger Line() const { return _lex._currentline; }
    SQInteger Column() const { return _lex._currentcolumn; }

private:
    // Counts one level of a recursive construct for as long as it is being parsed.
    class Nesting {
    public:
        Nesting(Compiler& c, SQInteger& depth, SQInteger limit, const char* what) : _depth(depth) {
            // When this throws, the destructor does not run and the count stays raised; that no
            // longer matters, since the error ends the compile.
            if (++_depth > limit) c.Error("%s", what);
        }
        ~Nesting() { _depth--; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        SQInteger& _depth;
    };

    // ---- helpers -------------------------------------------------------------------------
    template <class... Args> [[noreturn]] void Error(const SQChar* fmt, Args... args) {
        SQCompileError::Throw(fmt, args...);
    }
    // 3.0 compiled some forms it could not give a meaning (assigning to `-a`, `class base`); we
    // refuse them, but only once the source has been read to its end, so that a source with an
    // error 3.0 reports gets that error, where 3.0 reports it.
    void Fault(const char* message) {
        // Keeps the first fault and the position it was found at, because the lexer will have
        // moved on by the time it is thrown.
        if (!_fault) _fault = SQCompileError{message, Line(), Column()};
    }
    void Lex() { _token = _lex.Lex(); }
    // Checks the current token, takes its value and moves on. Identifiers and literals come back
    // as objects; for punctuation and keywords the result is null.
    SQObjectPtr Expect(SQInteger tok) {
        if (_token != tok) {
            if (_token == TK_CONSTRUCTOR && tok == TK_IDENTIFIER) {
                // `constructor` may name a member
            } else if (tok > 255) {
                const char* name;
                switch (tok) {
                case TK_IDENTIFIER:
                    name = "IDENTIFIER";
                    break;
                case TK_STRING_LITERAL:
                    name = "STRING_LITERAL";
                    break;
                case TK_INTEGER:
                    name = "INTEGER";
                    break;
                case TK_FLOAT:
                    name = "FLOAT";
                    break;
                default:
                    name = _lex.Tok2Str(tok);
                    break;
                }
                Error("expected '%s'", name ? name : "?");
            } else {
                Error("expected '%c'", (int)tok);
            }
        }
        // The value is copied before Lex runs, which overwrites the lexer's value fields.
        SQObjectPtr ret;
        switch (tok) {
        case TK_IDENTIFIER:
            ret = SQObjectPtr(_token == TK_CONSTRUCTOR ? Str("constructor") : Str(_lex._svalue));
            break;
        case TK_STRING_LITERAL:
            ret = SQObjectPtr(Str(_lex._svalue));
            break;
        case TK_INTEGER:
            ret = SQObjectPtr((SQInteger)_lex._nvalue);
            break;
        case TK_FLOAT:
            ret = SQObjectPtr((SQFloat)_lex._fvalue);
            break;
        }
        Lex();
        return ret;
    }
    SQString* Str(const std::string& s) { return _ss(_vm)->Str(s.data(), (SQInteger)s.size()); }
    // A line break before the current token counts, so `return` followed by a value on the next
    // line returns nothing.
    bool IsEndOfStatement() {
        return _lex._prevtoken == '\n' || _token == SQUIRREL_EOB || _token == '}' || _token == ';';
    }
    void OptionalSemicolon() {
        if (_token == ';') {
            Lex();
            return;
        }
        if (!IsEndOfStatement()) Error("end of statement expected (; or lf)");
    }

    // ---- code emission -------------------------------------------------------------------
    SQInteger NLocals() const { return (SQInteger)_fs->_vlocals.size(); }
    bool IsTemp(int r) const { return r >= NLocals(); }
    // Raises _stacksize to the highest number of registers used at once. Some callers take a
    // register and free it right away to reserve room for a closure that CreateFunction will put
    // there.
    int AllocReg() {
        SQInteger r = _fs->_freereg++;
        if (_fs->_freereg > kMaxRegs) Error("internal compiler error: too many locals");
        if (_fs->_freereg > _fs->P()->_stacksize) _fs->P()->_stacksize = _fs->_freereg;
        return (int)r;
    }
    // Locals are ignored, so callers can free an expression's register without asking what it is.
    // Temporaries must go in reverse order: after taking 4 and then 5, freeing 4 first is an
    // error.
    void FreeReg(int r) {
        if (r < NLocals()) return;
        if (r != _fs->_freereg - 1) Error("internal compiler error: register order");
        _fs->_freereg--;
    }
    void FreeExp(Exp& e) {
        switch (e.k) {
        case EK_REG:
            FreeReg(e.reg);
            break;
        case EK_FIELD:
            // The key was taken after the object, so it goes first. The numbers in e stay
            // readable, and callers emit instructions that use them after freeing, so that the
            // result can take over the same register.
            if (!e.keylit) FreeReg(e.key);
            FreeReg(e.obj);
            break;
        default:
            break;
        }
    }
    SQInteger Emit(unsigned char op, int a0 = 0, SQInt32 a1 = 0, int a2 = 0, int a3 = 0) {
        SQFunctionProto* p = _fs->P();
        p->_instructions.emplace_back(op, a0, a1, a2, a3);
        _fs->_lineopt = true;
        return (SQInteger)p->_instructions.size() - 1;
    }
    // Line information is kept per statement, as Squirrel 3.0 keeps it: an entry where a
    // statement starts on a new line (and, with debug info, an OP_LINE for the debug hook), plus
    // an OP_LINE forced before a function's final return. An OP_LINE directly after another one
    // of the same statement replaces it and drops the last entry; the new entry keeps the
    // position it had before that, as 3.0's do.
    void AddLineInfos(SQInteger line, bool force) {
        FuncState* fs = _fs;
        if (fs->_lastline == line && !force) return;
        SQFunctionProto* p = fs->P();
        SQLineInfo li{line, fs->PC()};
        if (_lineinfo) {
            if (fs->_lineopt && !p->_instructions.empty() && p->_instructions.back()._op == OP_LINE) {
                p->_instructions.pop_back();
                if (!p->_lineinfos.empty()) p->_lineinfos.pop_back();
            }
            Emit(OP_LINE, 0, (SQInt32)line);
        }
        // A forced call on the line already recorded may add an OP_LINE but no second entry.
        if (fs->_lastline != line) p->_lineinfos.push_back(li);
        fs->_lastline = line;
    }
    // The reference lasts until the next Emit, which may move the vector's storage.
    SQInstruction& Instr(SQInteger pc) { return _fs->P()->_instructions[pc]; }
    void MarkJumpTarget() { _fs->_lastjumptarget = _fs->PC(); }
    void PatchJumpHere(SQInteger pc) {
        // Offsets count from the instruction after the jump: a jump at 10 that lands at 15 gets 4.
        Instr(pc)._arg1 = (SQInt32)(_fs->PC() - pc - 1);
        MarkJumpTarget();
    }
    void EmitJumpBack(unsigned char op, int a0, SQInteger target) {
        SQInteger pc = _fs->PC();
        Emit(op, a0, (SQInt32)(target - pc - 1));
    }
    // Lists the instructions whose result goes to a0 and can be sent to another register by
    // changing that byte. EmitMove relies on it, so an instruction that also reads a0 does not
    // belong here.
    bool LastWritesA0(SQInteger pc) {
        switch (Instr(pc)._op) {
        case OP_LOAD:
        case OP_LOADINT:
        case OP_LOADFLOAT:
        case OP_LOADBOOL:
        case OP_GETK:
        case OP_GET:
        case OP_MOVE:
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_MOD:
        case OP_BITW:
        case OP_CMP:
        case OP_EQ:
        case OP_NE:
        case OP_NEG:
        case OP_NOT:
        case OP_BWNOT:
        case OP_CLOSURE:
        case OP_GETOUTER:
        case OP_TYPEOF:
        case OP_CLONE:
        case OP_EXISTS:
        case OP_INSTANCEOF:
        case OP_LOADROOT:
        case OP_CALL:
        case OP_NEWOBJ:
            return true;
        default:
            return false;
        }
    }
    // Saves a move by re-aiming the instruction that has just produced src. With a, b and c in
    // registers 1 to 3, `a = b + c` first emits an OP_ADD into 4, which is then changed to write
    // 1. Register src is not filled in that case, so callers must not read it afterwards.
    void EmitMove(int dst, int src) {
        if (dst == src) return;
        // Allowed when src is a temporary, no jump lands behind the instruction, and it writes
        // src. A local must keep its value, and a path that skips the instruction would need the
        // move.
        SQInteger pc = _fs->PC() - 1;
        if (pc >= 0 && IsTemp(src) && pc >= _fs->_lastjumptarget && LastWritesA0(pc) &&
            Instr(pc)._arg0 == src && !(Instr(pc)._op == OP_NEWOBJ && Instr(pc)._arg3 == NOT_CLASS)) {
            Instr(pc)._arg0 = (unsigned char)dst;
            return;
        }
        Emit(OP_MOVE, dst, src);
    }
    // Returns the index of an equal literal if the function has one, else appends it. Indexes are
    // per function and travel in a1, which is 32 bits wide.
    SQInteger Literal(const SQObjectPtr& o) {
        SQObjectPtr idx;
        SQTable* map = _table(_fs->_literalmap);
        if (map->Get(o, idx)) return _integer(idx);
        SQInteger n = (SQInteger)_fs->P()->_literals.size();
        _fs->P()->_literals.push_back(o);
        map->NewSlot(o, SQObjectPtr(n));
        return n;
    }
    SQInteger LiteralStr(const std::string& s) { return Literal(SQObjectPtr(Str(s))); }

    // Loads a value into register r.
    void EmitLoadInt(int r, SQInteger n) { Emit(OP_LOADINT, r, n); }
    void EmitLoadFloat(int r, SQFloat f) {
        SQInt32 bits;
        memcpy(&bits, &f, sizeof(bits));
        Emit(OP_LOADFLOAT, r, bits);
    }
    // Integers, floats, bools and null are carried in the instruction; other values, such as
    // strings, go through the literal table.
    void EmitLoadConst(int r, const SQObjectPtr& v) {
        switch (type(v)) {
        case OT_INTEGER:
            EmitLoadInt(r, _integer(v));
            break;
        case OT_FLOAT:
            EmitLoadFloat(r, _float(v));
            break;
        case OT_BOOL:
            Emit(OP_LOADBOOL, r, _integer(v));
            break;
        case OT_NULL:
            Emit(OP_LOADNULLS, r, 1);
            break;
        default:
            Emit(OP_LOAD, r, Literal(v));
            break;
        }
    }

    // Gives the value in some register, emitting code only for an outer or a slot. For a local it
    // is the variable's own register, not a copy, so a caller that will overwrite the register
    // must use ToNextReg.
    int ToAnyReg(Exp& e) {
        switch (e.k) {
        case EK_REG:
        case EK_LOCAL:
            e.k = EK_REG;
            return e.reg;
        case EK_OUTER: {
            int r = AllocReg();
            Emit(OP_GETOUTER, r, e.reg);
            e.k = EK_REG;
            e.reg = r;
            return r;
        }
        case EK_FIELD: {
            // Object and key are released first so that the result takes the object's place:
            // temporaries 4 for the object and 5 for the key give a result in 4.
            FreeExp(e);
            int r = AllocReg();
            if (e.keylit)
                Emit(OP_GETK, r, e.key, e.obj);
            else
                Emit(OP_GET, r, e.obj, e.key);
            e.k = EK_REG;
            e.reg = r;
            return r;
        }
        }
        return -1;
    }
    // Puts the value in a temporary on top of the register stack. Call arguments, initialisers and
    // key/value pairs depend on this to lie side by side, and on owning their register: `local b =
    // a` must copy.
    int ToNextReg(Exp& e) {
        if (e.k == EK_REG && IsTemp(e.reg) && e.reg == _fs->_freereg - 1) return e.reg;
        if (e.k == EK_OUTER || e.k == EK_FIELD) return ToAnyReg(e);
        int src = e.reg;
        int r = AllocReg();
        Emit(OP_MOVE, r, src);
        e.k = EK_REG;
        e.reg = r;
        return r;
    }
    // Makes the key of a field a register (for stores).
    void KeyToReg(Exp& e) {
        if (!e.keylit) return;
        int r = AllocReg();
        Emit(OP_LOAD, r, e.key);
        e.key = r;
        e.keylit = false;
    }

    // ---- locals and outers ---------------------------------------------------------------
    void AddParam(const SQObjectPtr& name) {
        // No temporaries exist in the function while its parameters are declared, so parameter n
        // gets register n.
        int r = AllocReg();
        _fs->_vlocals.push_back(LocalVar{name, r, 0, false});
        _fs->P()->_parameters.push_back(name);
    }
    int PushLocal(const SQObjectPtr& name, bool hidden = false) {
        // the value sits in the register just above the locals
        int r = (int)NLocals();
        // An initialiser left there by ToNextReg is taken over as it stands: with 3 locals its
        // value is in register 3 and becomes local 3. Without one, a register is claimed but not
        // filled.
        if (_fs->_freereg <= r) AllocReg();
        _fs->_vlocals.push_back(LocalVar{name, r, _fs->PC(), false, hidden});
        return r;
    }
    // Leaves n locals in scope and drops the temporaries with the rest. One OP_CLOSE covers the
    // whole range when at least one of them was captured; with emitclose false the caller counts
    // on the return to do it.
    void PopLocals(SQInteger n, bool emitclose) {
        bool captured = false;
        SQInteger base = n;
        while (NLocals() > n) {
            LocalVar& l = _fs->_vlocals.back();
            captured |= l.captured;
            if (!l.hidden) {
                SQLocalVarInfo info;
                info._name = l.name;
                info._start_op = (SQUnsignedInteger)l.startop;
                info._end_op = (SQUnsignedInteger)(_fs->PC() > 0 ? _fs->PC() - 1 : 0);
                info._pos = (SQUnsignedInteger)l.pos;
                _fs->P()->_localvarinfos.push_back(info);
            }
            _fs->_vlocals.pop_back();
        }
        _fs->_freereg = n;
        if (captured && emitclose) Emit(OP_CLOSE, 0, (SQInt32)base);
    }
    int FindLocal(FuncState* fs, const SQObjectPtr& name) {
        // Searched from the newest, so an inner variable hides an outer one of the same name.
        // Names are compared by identity, which relies on Str giving equal text the same string
        // object.
        for (SQInteger i = (SQInteger)fs->_vlocals.size() - 1; i >= 0; i--)
            if (_rawval(fs->_vlocals[i].name) == _rawval(name)) return (int)i;
        return -1;
    }
    // Looks in the function's own list, then in the parent's locals, then asks the parent in turn.
    // For x local to main and used in g inside f, f gets an otLOCAL entry with x's register, and g
    // an otOUTER entry with the index in f's list, so f carries x even if its own code does not
    // name it.
    int FindOuter(FuncState* fs, const SQObjectPtr& name) {
        auto& ov = fs->P()->_outervalues;
        for (size_t i = 0; i < ov.size(); i++)
            if (_rawval(ov[i]._name) == _rawval(name)) return (int)i;
        if (!fs->_parent) return -1;
        int l = FindLocal(fs->_parent, name);
        if (l >= 0) {
            // Tells PopLocals, in the function that owns the variable, to emit the OP_CLOSE.
            fs->_parent->_vlocals[l].captured = true;
            ov.push_back(SQOuterVarInfo{name, fs->_parent->_vlocals[l].pos, otLOCAL});
            return (int)ov.size() - 1;
        }
        int o = FindOuter(fs->_parent, name);
        if (o < 0) return -1;
        ov.push_back(SQOuterVarInfo{name, o, otOUTER});
        return (int)ov.size() - 1;
    }

    // ---- statements ----------------------------------------------------------------------
    // closeframe false: the block is a function body, whose return closes its outers anyway.
    void Statement(bool closeframe = true) {
        Nesting nest(*this, _nesting.statements, kMaxStatementDepth, "too many nested statements");
        AddLineInfos(_lex._currentline, false);
        switch (_token) {
        case ';':
            Lex();
            break;
        case TK_IF:
            IfStatement();
            break;
        case TK_WHILE:
            WhileStatement();
            break;
        case TK_DO:
            DoWhileStatement();
            break;
        case TK_FOR:
            ForStatement();
            break;
        case TK_FOREACH:
            ForEachStatement();
            break;
        case TK_SWITCH:
            SwitchStatement();
            break;
        case TK_LOCAL:
            LocalDeclStatement();
            break;
        case TK_RETURN:
        case TK_YIELD:
            ReturnStatement();
            break;
        case TK_BREAK:
            BreakContinue(true);
            break;
        case TK_CONTINUE:
            BreakContinue(false);
            break;
        case TK_FUNCTION:
            FunctionStatement();
            break;
        case TK_CLASS:
            ClassStatement();
            break;
        case TK_ENUM:
            EnumStatement();
            break;
        case TK_CONST:
            ConstStatement();
            break;
        case '{': {
            SQInteger n = NLocals();
            Lex();
            Statements();
            Expect('}');
            PopLocals(n, closeframe);
        } break;
        case TK_TRY:
            TryCatchStatement();
            break;
        case TK_THROW: {
            Lex();
            Exp e;
            CommaExpr(e);
            int r = ToAnyReg(e);
            Emit(OP_THROW, r);
            FreeExp(e);
        } break;
        default: {
            Exp e;
            CommaExpr(e);
            // a slot read as a statement still runs (and can fail)
            if (e.k == EK_FIELD || e.k == EK_OUTER) ToAnyReg(e);
            // a postfix increment whose old value is unused becomes a plain increment
            SQInteger pc = _fs->PC() - 1;
            // For `i++;` with i in register 1 and the old value bound for 2, OP_PINCL 2, 1 becomes
            // OP_INCL 1, 1; the step in a3 stays.
            if (e.k == EK_REG && pc >= 0 && Instr(pc)._op == OP_PINCL && Instr(pc)._arg0 == e.reg &&
                IsTemp(e.reg)) {
                Instr(pc)._op = OP_INCL;
                Instr(pc)._arg0 = (unsigned char)Instr(pc)._arg1;
            }
            FreeExp(e);
        } break;
        }
        // Between statements the registers in use are exactly the locals. A method that forgets to
        // free a temporary is caught here.
        if (_fs->_freereg != NLocals()) Error("internal compiler error: temporaries left");
        // The next statement's OP_LINE must not replace one that belongs to this statement.
        _fs->_lineopt = false;
    }
    void Statements() {
        while (_token != '}' && _token != TK_DEFAULT && _token != TK_CASE) {
            Statement();
            if (_lex._prevtoken != '}' && _lex._prevtoken != ';') OptionalSemicolon();
        }
    }
    // A statement with its own scope for the locals it declares.
    void ScopedStatement() {
        SQInteger n = NLocals();
        Statement();
        // In a loop the OP_CLOSE comes before the jump back, so a local captured in the body is a
        // new variable on each pass.
        PopLocals(n, true);
    }
    // Evaluates a condition and emits a jump taken when it is false; returns the jump's pc.
    SQInteger CondJumpIfFalse() {
        Exp e;
        CommaExpr(e);
        int r = ToAnyReg(e);
        FreeExp(e);
        SQInteger pc = _fs->PC() - 1;
        // A comparison just emitted is merged with the jump: OP_CMP into a temporary becomes an
        // OP_JCMP that compares and branches. The right operand moves from a1 to the one-byte a0,
        // hence the test against 256, and a1 is free for the offset, so callers patch either form
        // alike.
        if (pc >= 0 && pc >= _fs->_lastjumptarget && Instr(pc)._op == OP_CMP &&
            Instr(pc)._arg0 == r && IsTemp(r) && Instr(pc)._arg1 < 256) {
            SQInstruction& c = Instr(pc);
            SQInstruction j(OP_JCMP, c._arg1, 0, c._arg2, c._arg3);
            c = j;
            return pc;
        }
        return Emit(OP_JZ, r, 0);
    }
    // An `else if` chain is parsed in a loop, so long chains nest nothing; each `if` of it still
    // ends as a statement of its own (a ';' or a line break after every one).
    void IfStatement() {
        std::vector<SQInteger> exits; // the jump over each `else`, outermost first
        for (;;) {
            Lex();
            Expect('(');
            SQInteger jz = CondJumpIfFalse();
            Expect(')');
            ScopedStatement();
            // Takes the `;` in `if (a) b; else c`, but asks for no separator when `else` or `}`
            // follows directly.
            if (_token != '}' && _token != TK_ELSE) OptionalSemicolon();
            if (_token != TK_ELSE) {
                PatchJumpHere(jz);
                break;
            }
            // Emitted before jz is patched, so the false path lands behind this jump, on the
            // `else` part. With jz at 5 and a body at 6 to 8, this is at 9 and jz gets offset 4.
            exits.push_back(Emit(OP_JMP, 0, 0));
            PatchJumpHere(jz);
            Lex();
            if (_token == TK_IF) {
                // the `if` after `else` starts a statement: it has its own line
                AddLineInfos(_lex._currentline, false);
                continue;
            }
            ScopedStatement();
            OptionalSemicolon();
            PatchJumpHere(exits.back());
            exits.pop_back();
            break;
        }
        for (; !exits.empty(); exits.pop_back()) {
            OptionalSemicolon();
            PatchJumpHere(exits.back());
        }
    }
    // Called once the loop's own variables exist, so break and continue leave those open and close
    // just the body's.
    void BeginLoop(bool isswitch) {
        _fs->_loops.push_back(LoopInfo{{}, {}, _fs->_traps, NLocals(), isswitch});
    }
    // Must run when the next instruction is the first one after the loop, for the breaks are aimed
    // there. The continue target has to be marked as a landing by the caller.
    void EndLoop(SQInteger continuetarget) {
        LoopInfo li = std::move(_fs->_loops.back());
        _fs->_loops.pop_back();
        for (SQInteger pc : li.breaks)
            Instr(pc)._arg1 = (SQInt32)(_fs->PC() - pc - 1);
        for (SQInteger pc : li.continues)
            Instr(pc)._arg1 = (SQInt32)(continuetarget - pc - 1);
        if (!li.breaks.empty()) MarkJumpTarget();
    }
    void WhileStatement() {
        Lex();
        // Laid out as condition, exit jump, body, jump back. The start is marked as a landing so
        // that no later step rewrites the code in front of it.
        SQInteger start = _fs->PC();
        MarkJumpTarget();
        Expect('(');
        SQInteger jz = CondJumpIfFalse();
        Expect(')');
        BeginLoop(false);
        ScopedStatement();
        EmitJumpBack(OP_JMP, 0, start);
        PatchJumpHere(jz);
        EndLoop(start);
    }
    void DoWhileStatement() {
        Lex();
        SQInteger start = _fs->PC();
        MarkJumpTarget();
        BeginLoop(false);
        ScopedStatement();
        Expect(TK_WHILE);
        // `continue` goes to the test, not to the top of the body.
        SQInteger cont = _fs->PC();
        MarkJumpTarget();
        Expect('(');
        // while true: skip the jump back
        Instr(CondJumpIfFalse())._arg1 = 1;
        // The false jump has offset 1 and so passes over this one, leaving the loop; when the
        // condition holds, execution runs into it and returns to the body.
        EmitJumpBack(OP_JMP, 0, start);
        Expect(')');
        EndLoop(cont);
    }
    void ForStatement() {
        Lex();
        SQInteger n = NLocals();
        Expect('(');
        if (_token == TK_LOCAL)
            LocalDeclStatement();
        else if (_token != ';') {
            Exp e;
            CommaExpr(e);
            FreeExp(e);
        }
        Expect(';');
        SQInteger start = _fs->PC();
        MarkJumpTarget();
        SQInteger jz = -1;
        if (_token != ';') jz = CondJumpIfFalse();
        Expect(';');
        // the increment is compiled here but placed after the body
        SQInteger incstart = _fs->PC();
        if (_token != ')') {
            Exp e;
            CommaExpr(e);
            SQInteger pc = _fs->PC() - 1;
            if (e.k == EK_REG && pc >= incstart && Instr(pc)._op == OP_PINCL &&
                Instr(pc)._arg0 == e.reg && IsTemp(e.reg)) {
                Instr(pc)._op = OP_INCL;
                Instr(pc)._arg0 = (unsigned char)Instr(pc)._arg1;
            }
            FreeExp(e);
        }
        Expect(')');
        auto& ins = _fs->P()->_instructions;
        // The cut-out code can be put back elsewhere because jumps inside it are relative and move
        // with it.
        std::vector<SQInstruction> inc(ins.begin() + incstart, ins.end());
        ins.resize(incstart);
        BeginLoop(false);
        ScopedStatement();
        // The final order is test, body, increment, jump back, so `continue` runs the increment.
        SQInteger cont = _fs->PC();
        MarkJumpTarget();
        for (auto& i : inc)
            ins.push_back(i);
        EmitJumpBack(OP_JMP, 0, start);
        if (jz >= 0) PatchJumpHere(jz);
        EndLoop(cont);
        // Closes the loop variable once, after the loop: closures made on different passes share
        // it.
        PopLocals(n, true);
    }
    void ForEachStatement() {
        Lex();
        Expect('(');
        SQObjectPtr idxname, valname = Expect(TK_IDENTIFIER);
        if (_token == ',') {
            idxname = valname;
            Lex();
            valname = Expect(TK_IDENTIFIER);
        } else {
            idxname = SQObjectPtr(Str("@INDEX@"));
        }
        Expect(TK_IN);
        SQInteger n = NLocals();
        Exp e;
        Expression(e);
        Expect(')');
        // 3.0 loses the iterator's local entry unless the container is a variable
        bool keepiterator = e.k == EK_LOCAL || (e.k == EK_REG && !IsTemp(e.reg));
        // Copied into a register of its own, so assigning to the variable in the body does not
        // disturb the loop. Container, index, value and iterator then fill four registers in a
        // row.
        ToNextReg(e);
        PushLocal(SQObjectPtr(Str("@CONTAINER@")), true);
        int container = (int)NLocals() - 1;
        // the local entries start where 3.0's do: the index at the nulling, the others after it
        int keyreg = PushLocal(idxname);
        Emit(OP_LOADNULLS, keyreg, 3);
        PushLocal(valname);
        PushLocal(SQObjectPtr(Str("@ITERATOR@")), !keepiterator);
        SQInteger start = _fs->PC();
        MarkJumpTarget();
        SQInteger fe = Emit(OP_FOREACH, container, 0, keyreg);
        // reached when a generator was resumed: leaves the loop if it has finished
        Emit(OP_POSTFOREACH, container, 0, keyreg);
        BeginLoop(false);
        ScopedStatement();
        EmitJumpBack(OP_JMP, 0, start);
        PatchJumpHere(fe);
        // The same offset serves both instructions: OP_POSTFOREACH is one position later, and its
        // offset is taken to count from one earlier.
        Instr(fe + 1)._arg1 = Instr(fe)._arg1;
        EndLoop(start);
        PopLocals(n, true);
    }
    void SwitchStatement() {
        Lex();
        Expect('(');
        Exp e;
        CommaExpr(e);
        Expect(')');
        Expect('{');
        SQInteger nsw = NLocals();
        ToNextReg(e);
        int sw = PushLocal(SQObjectPtr(Str("@SWITCH@")), true);
        SQInteger skipbody = -1; // a body precedes: jump over the next case's test
        SQInteger nexttest = -1;
        BeginLoop(true);
        while (_token == TK_CASE) {
            // For two cases the order is test 1, body 1, this jump, test 2, body 2. The jump lets
            // body 1 fall through into body 2 without testing; a failed test 1 goes to test 2.
            SQInteger fall = skipbody >= 0 ? Emit(OP_JMP, 0, 0) : -1;
            if (nexttest >= 0) PatchJumpHere(nexttest);
            Lex();
            Exp c;
            Expression(c);
            Expect(':');
            int cr = ToAnyReg(c);
            FreeExp(c);
            int t = AllocReg();
            Emit(OP_EQ, t, cr, sw);
            FreeReg(t);
            nexttest = Emit(OP_JZ, t, 0);
            if (fall >= 0) PatchJumpHere(fall);
            SQInteger n = NLocals();
            Statements();
            PopLocals(n, true);
            skipbody = 1;
        }
        if (nexttest >= 0) {
            // Both jumps land right behind this one, so the last body and a failed last test run
            // on into `default`, or out of the switch when there is none.
            SQInteger fall = Emit(OP_JMP, 0, 0);
            PatchJumpHere(nexttest);
            PatchJumpHere(fall);
        }
        // `default` has to come last: a `case` after it ends Statements, and Expect then fails.
        if (_token == TK_DEFAULT) {
            Lex();
            Expect(':');
            SQInteger n = NLocals();
            Statements();
            PopLocals(n, true);
        }
        Expect('}');
        // No `continue` is recorded for a switch, since BreakContinue passes switches by, so the
        // target is unused.
        EndLoop(-1);
        PopLocals(nsw, true);
    }
    void BreakContinue(bool isbreak) {
        // continue skips enclosing switches
        size_t n = _fs->_loops.size();
        if (!isbreak)
            while (n > 0 && _fs->_loops[n - 1].isswitch)
                n--;
        if (n == 0)
            Error(isbreak ? "'break' has to be in a loop block"
                          : "'continue' has to be in a loop block");
        Lex();
        LoopInfo& target = _fs->_loops[n - 1];
        // A jump out of try blocks must first remove the handlers they set, here those opened
        // since the loop began.
        if (_fs->_traps > target.traps) Emit(OP_POPTRAP, (int)(_fs->_traps - target.traps));
        // The jump skips the OP_CLOSE at the end of the scopes it leaves, so the body's locals are
        // closed here, captured or not.
        Emit(OP_CLOSE, 0, (SQInt32)target.nlocals);
        (isbreak ? target.breaks : target.continues).push_back(Emit(OP_JMP, 0, 0));
    }
    void LocalDeclStatement() {
        Lex();
        if (_token == TK_FUNCTION) {
            Lex();
            SQObjectPtr name = Expect(TK_IDENTIFIER);
            Expect('(');
            // Reserves room for the closure: CreateFunction leaves it in this register without
            // holding on to it, and PushLocal claims it.
            int r = AllocReg();
            FreeReg(r);
            CreateFunction(name, false);
            // Declared after its value is compiled. The name inside the function, like x in `local
            // x = x`, therefore refers to something declared earlier, or to a slot.
            PushLocal(name);
            return;
        }
        do {
            SQObjectPtr name = Expect(TK_IDENTIFIER);
            if (_token == '=') {
                Lex();
                Exp e;
                Expression(e);
                ToNextReg(e);
            } else {
                int r = AllocReg();
                Emit(OP_LOADNULLS, r, 1);
            }
            PushLocal(name);
            if (_token != ',') break;
            Lex();
        } while (true);
    }
    void ReturnStatement() {
        bool isyield = _token == TK_YIELD;
        Lex();
        // One `yield` anywhere in the body makes the whole function a generator.
        if (isyield) _fs->P()->_bgenerator = true;
        if (!IsEndOfStatement()) {
            SQInteger exprstart = _fs->PC();
            Exp e;
            CommaExpr(e);
            if (isyield) {
                int r = ToAnyReg(e);
                FreeExp(e);
                // a yield keeps the registers still in use
                Emit(OP_YIELD, 1, r, (int)_fs->_freereg);
            } else {
                EmitReturnValue(e, exprstart);
            }
        } else {
            if (isyield) {
                Emit(OP_YIELD, kNoReg, 0, (int)_fs->_freereg);
            } else {
                PopTrapsForReturn();
                Emit(OP_RETURN, kNoReg, 0);
            }
        }
    }
    // Returns the value of e, as a tail call when e ends with a call made in it (its code
    // begins at exprstart); the root function returns to its caller through a real return.
    void EmitReturnValue(Exp& e, SQInteger exprstart) {
        int r = ToAnyReg(e);
        SQInteger pc = _fs->PC() - 1;
        // Only a call made by this expression, whose result is returned as it is, may become a
        // tail call. Inside a try the frame must stay for its handler. The lower bound on pc keeps
        // an earlier statement's call from being changed.
        if (_fs->_parent && _fs->_traps == 0 && pc >= exprstart && pc >= _fs->_lastjumptarget &&
            Instr(pc)._op == OP_CALL && Instr(pc)._arg0 == r) {
            Instr(pc)._op = OP_TAILCALL;
        }
        FreeExp(e);
        PopTrapsForReturn();
        Emit(OP_RETURN, 1, r);
    }
    // A return inside try blocks removes their handlers first: the frame leaves with none.
    void PopTrapsForReturn() {
        if (_fs->_traps > 0) Emit(OP_POPTRAP, (int)_fs->_traps);
    }
    void FunctionStatement() {
        Lex();
        SQObjectPtr id = Expect(TK_IDENTIFIER);
        Exp e;
        // `function a::b()` reads slot a of `this` and stores into slot b of the result; the last
        // name is a place to store and is not read.
        e.k = EK_FIELD;
        e.obj = 0;
        e.key = (int)Literal(id);
        e.keylit = true;
        while (_token == TK_DOUBLE_COLON) {
            Lex();
            id = Expect(TK_IDENTIFIER);
            int o = ToAnyReg(e);
            e = Exp();
            e.k = EK_FIELD;
            e.obj = o;
            e.key = (int)Literal(id);
            e.keylit = true;
        }
        Expect('(');
        KeyToReg(e);
        int r = AllocReg();
        FreeReg(r);
        CreateFunction(id, false);
        // Claims the register in which CreateFunction has just left the closure.
        int val = AllocReg();
        Emit(OP_NEWSLOT, kNoReg, e.obj, e.key, val);
        FreeReg(val);
        FreeExp(e);
    }
    // class <slot> [extends base] { members }: the name is any slot expression (::A, ns.A,
    // this.A, f().A, ns["A"]), never a local or an outer.
    void ClassStatement() {
        Lex();
        Exp e;
        PrefixedExpr(e);
        ExpKind target = SeenAs(e);
        if (target == EK_REG) Error("invalid class name");
        if (target != EK_FIELD)
            Error("cannot create a class in a local with the syntax(class <local>)");
        if (e.k != EK_FIELD) { // `base` or an operator's value
            int c = ClassExp();
            Fault("invalid class name");
            FreeReg(c);
            FreeExp(e);
            return;
        }
        KeyToReg(e);
        int c = ClassExp();
        Emit(OP_NEWSLOT, kNoReg, e.obj, e.key, c);
        FreeReg(c);
        FreeExp(e);
    }
    SQObjectPtr ExpectScalar() {
        SQObjectPtr val;
        switch (_token) {
        case TK_INTEGER:
            val = SQObjectPtr(_lex._nvalue);
            break;
        case TK_FLOAT:
            val = SQObjectPtr(_lex._fvalue);
            break;
        case TK_STRING_LITERAL:
            val = SQObjectPtr(Str(_lex._svalue));
            break;
        case '-':
            Lex();
            switch (_token) {
            case TK_INTEGER:
                // Negated as unsigned, because negating the smallest integer as signed would
                // overflow.
                val = SQObjectPtr((SQInteger)(0u - (SQUnsignedInteger)_lex._nvalue));
                break;
            case TK_FLOAT:
                val = SQObjectPtr(-_lex._fvalue);
                break;
            default:
                Error("scalar expected : integer,float");
            }
            break;
        default:
            Error("scalar expected : integer,float or string");
        }
        Lex();
        return val;
    }
    void ConstStatement() {
        Lex();
        SQObjectPtr id = Expect(TK_IDENTIFIER);
        Expect('=');
        SQObjectPtr val = ExpectScalar();
        OptionalSemicolon();
        // Constants go into a table of the shared state while compiling. They are visible to
        // scripts compiled later with the same state, and remain even if this compile fails
        // further on.
        _table(_ss(_vm)->_consts)->NewSlot(id, val);
    }
    void EnumStatement() {
        Lex();
        SQObjectPtr id = Expect(TK_IDENTIFIER);
        Expect('{');
        SQObjectPtr table(SQTable::Create(_ss(_vm), 0));
        // Counts the members without a value of their own: { A, B = 10, C } gives A 0, B 10 and C
        // 1.
        SQInteger nval = 0;
        while (_token != '}') {
            SQObjectPtr key = Expect(TK_IDENTIFIER);
            SQObjectPtr val;
            if (_token == '=') {
                Lex();
                val = ExpectScalar();
            } else {
                val = SQObjectPtr(nval);
                nval = (SQInteger)((SQUnsignedInteger)nval + 1u);
            }
            _table(table)->NewSlot(key, val);
            if (_token == ',') Lex();
        }
        _table(_ss(_vm)->_consts)->NewSlot(id, table);
        Lex();
    }
    void TryCatchStatement() {
        Lex();
        // The register the catch variable will get. Locals of the try block may use it too, but
        // they are out of scope when the handler runs.
        int exreg = (int)NLocals();
        SQInteger trap = Emit(OP_PUSHTRAP, exreg, 0);
        _fs->_traps++;
        ScopedStatement();
        // The handler is compiled as running without this trap, so a `return` in it does not pop
        // it again.
        _fs->_traps--;
        Emit(OP_POPTRAP, 1);
        SQInteger jmp = Emit(OP_JMP, 0, 0);
        PatchJumpHere(trap);
        Expect(TK_CATCH);
        Expect('(');
        SQObjectPtr exid = Expect(TK_IDENTIFIER);
        Expect(')');
        SQInteger n = NLocals();
        int r = AllocReg();
        (void)r;
        PushLocal(exid);
        ScopedStatement();
        PopLocals(n, true);
        PatchJumpHere(jmp);
    }

    // ---- expressions ---------------------------------------------------------------------
    void CommaExpr(Exp& e) {
        Expression(e);
        while (_token == ',') {
            if (e.k == EK_FIELD || e.k == EK_OUTER) ToAnyReg(e);
            FreeExp(e);
            Lex();
            e = Exp();
            Expression(e);
        }
    }
    void Expression(Exp& e) {
        Nesting nest(*this, _nesting.expressions, kMaxExpressionDepth,
                     "too many nested expressions");
        LogicalOrExp(e);
        switch (_token) {
        case '=':
        case TK_NEWSLOT:
        case TK_MINUSEQ:
        case TK_PLUSEQ:
        case TK_MULEQ:
        case TK_DIVEQ:
        case TK_MODEQ: {
            SQInteger op = _token;
            ExpKind target = SeenAs(e);
            if (target == EK_REG) Error("can't assign expression");
            Lex();
            // The key takes its register now, below the temporaries of the right side, which keeps
            // the order FreeExp needs.
            if (e.k == EK_FIELD) KeyToReg(e);
            Exp rhs;
            // Recursion makes assignment group to the right: `a = b = c` stores c in b and then
            // that value in a.
            Expression(rhs);
            if (op == TK_NEWSLOT && target != EK_FIELD) Error("can't 'create' a local slot");
            if (e.k == EK_REG) { // `base` or an operator's value
                Fault("can't assign expression");
                // Code is still emitted so that the registers balance and parsing can go on;
                // Compile throws the fault before handing the function out.
                int r = ToAnyReg(rhs);
                FreeExp(rhs);
                EmitMove(e.reg, r);
                break;
            }
            Assign(e, rhs, op);
        } break;
        case '?': {
            Lex();
            int r = ToAnyReg(e);
            FreeExp(e);
            SQInteger jz = Emit(OP_JZ, r, 0);
            // Both branches deliver into this register. For `c ? 1 : 2` with c in local 1 and 2
            // free, the code is OP_JZ 1 with offset 2, OP_LOADINT 2, OP_JMP with offset 1,
            // OP_LOADINT 2, both loads having been re-aimed by EmitMove.
            int target = AllocReg();
            Exp a;
            Expression(a);
            int ra = ToAnyReg(a);
            FreeExp(a);
            EmitMove(target, ra);
            SQInteger jmp = Emit(OP_JMP, 0, 0);
            PatchJumpHere(jz);
            Expect(':');
            Exp b;
            Expression(b);
            int rb = ToAnyReg(b);
            FreeExp(b);
            EmitMove(target, rb);
            PatchJumpHere(jmp);
            e = Exp();
            e.reg = target;
        } break;
        }
    }
    static unsigned char ArithOpFor(SQInteger tok) {
        switch (tok) {
        case TK_MINUSEQ:
            return OP_SUB;
        case TK_PLUSEQ:
            return OP_ADD;
        case TK_MULEQ:
            return OP_MUL;
        case TK_DIVEQ:
            return OP_DIV;
        default:
            return OP_MOD;
        }
    }
    static int ArithChar(unsigned char op) {
        switch (op) {
        case OP_ADD:
            return '+';
        case OP_SUB:
            return '-';
        case OP_MUL:
            return '*';
        case OP_DIV:
            return '/';
        default:
            return '%';
        }
    }
    // Stores rhs in the place e names and leaves e as the resulting value, so that the assignment
    // can be used as an expression.
    void Assign(Exp& e, Exp& rhs, SQInteger op) {
        switch (e.k) {
        case EK_LOCAL: {
            int r = ToAnyReg(rhs);
            FreeExp(rhs);
            if (op == '=')
                EmitMove(e.reg, r);
            else
                Emit(ArithOpFor(op), e.reg, r, e.reg);
            // The result is the local's own register, now as a value that cannot be assigned
            // again.
            e.k = EK_REG;
        } break;
        case EK_OUTER: {
            int r = ToAnyReg(rhs);
            if (op == '=') {
                FreeExp(rhs);
                int t = AllocReg();
                Emit(OP_SETOUTER, t, e.reg, r);
                e = Exp();
                e.reg = t;
            } else {
                int t = AllocReg();
                Emit(OP_GETOUTER, t, e.reg);
                Emit(ArithOpFor(op), t, r, t);
                Emit(OP_SETOUTER, kNoReg, e.reg, t);
                FreeReg(t);
                FreeExp(rhs);
                // The result is above rhs, which must be freed, so it is moved down: with rhs in 4
                // and the result in 5, t2 is 4. Register 5 still holds its value, as nothing has
                // been emitted since.
                int t2 = AllocReg();
                if (t2 != t) Emit(OP_MOVE, t2, t);
                e = Exp();
                e.reg = t2;
            }
        } break;
        case EK_FIELD: {
            int r = ToAnyReg(rhs);
            FreeExp(rhs);
            // rhs lies above the key and the object, so it goes first. With object, key and value
            // in 4, 5 and 6 the result t is 4, which the instruction both reads and writes.
            FreeExp(e);
            int t = AllocReg();
            if (op == '=')
                Emit(OP_SET, t, e.obj, e.key, r);
            else if (op == TK_NEWSLOT)
                Emit(OP_NEWSLOT, t, e.obj, e.key, r);
            else {
                if (e.obj > 0xFFFF || r > 0xFFFF) Error("internal compiler error");
                // Four registers and an operator do not fit the operands, so object and value
                // share a1: object 2 and value 7 give 0x00020007.
                Emit(OP_COMPARITH, t, (e.obj << 16) | r, e.key, ArithChar(ArithOpFor(op)));
            }
            e = Exp();
            e.reg = t;
        } break;
        default:
            Error("can't assign expression");
        }
    }
    template <typename F> void BinaryOp(Exp& e, F sub, unsigned char op, int a3 = 0) {
        Lex();
        // The left side is read before the right one is parsed, which fixes the order of
        // evaluation.
        int l = ToAnyReg(e);
        Exp rhs;
        (this->*sub)(rhs);
        ExpKind operand = SeenAs(rhs);
        int r = ToAnyReg(rhs);
        FreeExp(rhs);
        FreeExp(e);
        int t = AllocReg();
        // The right operand is in a1 and the left in a2: for `a - b`, a1 is b.
        Emit(op, t, r, l, a3);
        e = Exp();
        e.reg = t;
        e.operand = operand;
    }
    // `a || b || c` is parsed in a loop (as `(a || b) || c`, which yields the same value), so
    // long chains nest nothing.
    void LogicalOrExp(Exp& e) {
        LogicalAndExp(e);
        while (_token == TK_OR) {
            Lex();
            SQInteger jump = ShortCircuitTest(e, OP_OR);
            Exp rhs;
            LogicalAndExp(rhs);
            ShortCircuitEnd(e, rhs, jump);
        }
    }
    // `in` and `instanceof` bind as loosely as `&&` and take a bitwise-or expression on their
    // right: `a in b == c` is `a in (b == c)`, `a && b in c` is `a && (b in c)`.
    void LogicalAndExp(Exp& e) {
        MembershipExp(e);
        while (_token == TK_AND) {
            Lex();
            SQInteger jump = ShortCircuitTest(e, OP_AND);
            Exp rhs;
            MembershipExp(rhs);
            ShortCircuitEnd(e, rhs, jump);
        }
    }
    // Emits the test of `e || ...` or `e && ...`: the jump taken when e alone decides.
    SQInteger ShortCircuitTest(Exp& e, unsigned char op) {
        // The right operand will overwrite this register, so it must be a temporary; testing a
        // local directly would change the variable.
        int l = ToNextReg(e);
        return Emit(op, l, 0, l);
    }
    // Otherwise the right operand's value is the result.
    void ShortCircuitEnd(Exp& e, Exp& rhs, SQInteger jump) {
        e.operand = SeenAs(rhs);
        e.isbase = false;
        int r = ToAnyReg(rhs);
        FreeExp(rhs);
        // `a || b` with a and b in 1 and 2 becomes a move to 3, OP_OR on 3 with offset 1, and a
        // move of 2 to 3, which the jump skips.
        EmitMove(e.reg, r);
        PatchJumpHere(jump);
    }
    void MembershipExp(Exp& e) {
        BitwiseOrExp(e);
        for (;;) {
            switch (_token) {
            case TK_IN:
                BinaryOp(e, &Compiler::BitwiseOrExp, OP_EXISTS);
                break;
            case TK_INSTANCEOF:
                BinaryOp(e, &Compiler::BitwiseOrExp, OP_INSTANCEOF);
                break;
            default:
                return;
            }
        }
    }
    // From here down each level parses operands with the next tighter one: `|`, `^`, `&`, then
    // equality. So `a & b == c` is `a & (b == c)`.
    void BitwiseOrExp(Exp& e) {
        BitwiseXorExp(e);
        while (_token == '|')
            BinaryOp(e, &Compiler::BitwiseXorExp, OP_BITW, BW_OR);
    }
    void BitwiseXorExp(Exp& e) {
        BitwiseAndExp(e);
        while (_token == '^')
            BinaryOp(e, &Compiler::BitwiseAndExp, OP_BITW, BW_XOR);
    }
    void BitwiseAndExp(Exp& e) {
        EqExp(e);
        while (_token == '&')
            BinaryOp(e, &Compiler::EqExp, OP_BITW, BW_AND);
    }
    void EqExp(Exp& e) {
        CompExp(e);
        // Repeats in a loop, so operators of this level group to the left, and `<=>` ranks with
        // `==`.
        for (;;) {
            switch (_token) {
            case TK_EQ:
                BinaryOp(e, &Compiler::CompExp, OP_EQ);
                break;
            case TK_NE:
                BinaryOp(e, &Compiler::CompExp, OP_NE);
                break;
            case TK_3WAYSCMP:
                BinaryOp(e, &Compiler::CompExp, OP_CMP, CMP_3W);
                break;
            default:
                return;
            }
        }
    }
    void CompExp(Exp& e) {
        ShiftExp(e);
        for (;;) {
            switch (_token) {
            case '>':
                BinaryOp(e, &Compiler::ShiftExp, OP_CMP, CMP_G);
                break;
            case '<':
                BinaryOp(e, &Compiler::ShiftExp, OP_CMP, CMP_L);
                break;
            case TK_GE:
                BinaryOp(e, &Compiler::ShiftExp, OP_CMP, CMP_GE);
                break;
            case TK_LE:
                BinaryOp(e, &Compiler::ShiftExp, OP_CMP, CMP_LE);
                break;
            default:
                return;
            }
        }
    }
    void ShiftExp(Exp& e) {
        PlusExp(e);
        for (;;) {
            switch (_token) {
            case TK_USHIFTR:
                BinaryOp(e, &Compiler::PlusExp, OP_BITW, BW_USHIFTR);
                break;
            case TK_SHIFTL:
                BinaryOp(e, &Compiler::PlusExp, OP_BITW, BW_SHIFTL);
                break;
            case TK_SHIFTR:
                BinaryOp(e, &Compiler::PlusExp, OP_BITW, BW_SHIFTR);
                break;
            default:
                return;
            }
        }
    }
    void PlusExp(Exp& e) {
        MultExp(e);
        for (;;) {
            switch (_token) {
            case '+':
            case '-': {
                bool sub = _token == '-';
                Lex();
                int l = ToAnyReg(e);
                Exp rhs;
                MultExp(rhs);
                ExpKind operand = SeenAs(rhs);
                int r = ToAnyReg(rhs);
                FreeExp(rhs);
                FreeExp(e);
                int t = AllocReg();
                Emit(sub ? OP_SUB : OP_ADD, t, r, l);
                e = Exp();
                e.reg = t;
                e.operand = operand;
            } break;
            default:
                return;
            }
        }
    }
    void MultExp(Exp& e) {
        PrefixedExpr(e);
        for (;;) {
            switch (_token) {
            case '*':
                BinaryOp(e, &Compiler::PrefixedExpr, OP_MUL);
                break;
            case '/':
                BinaryOp(e, &Compiler::PrefixedExpr, OP_DIV);
                break;
            case '%':
                BinaryOp(e, &Compiler::PrefixedExpr, OP_MOD);
                break;
            default:
                return;
            }
        }
    }
    void UnaryOp(Exp& e, unsigned char op) {
        Lex();
        UnaryOperand(e, op);
    }
    void UnaryOperand(Exp& e, unsigned char op) {
        Exp x;
        // The operand includes its suffixes, so `-a.b` negates a.b and not a.
        PrefixedExpr(x);
        ExpKind operand = SeenAs(x);
        int r = ToAnyReg(x);
        FreeExp(x);
        int t = AllocReg();
        Emit(op, t, r);
        e = Exp();
        e.reg = t;
        e.operand = operand;
    }
    // The step is stored as one byte in a3, so -1 becomes 0xFF. Afterwards e is the value of the
    // expression: the old one for postfix, the new one for prefix.
    void IncDec(Exp& e, int sign, bool postfix) {
        switch (e.k) {
        case EK_LOCAL: {
            if (postfix) {
                int t = AllocReg();
                Emit(OP_PINCL, t, e.reg, 0, sign & 0xFF);
                e = Exp();
                e.reg = t;
            } else {
                Emit(OP_INCL, e.reg, e.reg, 0, sign & 0xFF);
                e.k = EK_REG;
            }
        } break;
        case EK_OUTER: {
            int idx = e.reg;
            int t = AllocReg();
            if (postfix) {
                // t2 carries the variable through the increment and back, while t keeps the old
                // value as the result.
                int t2 = AllocReg();
                Emit(OP_GETOUTER, t2, idx);
                Emit(OP_PINCL, t, t2, 0, sign & 0xFF);
                Emit(OP_SETOUTER, kNoReg, idx, t2);
                FreeReg(t2);
            } else {
                Emit(OP_GETOUTER, t, idx);
                Emit(OP_INCL, t, t, 0, sign & 0xFF);
                Emit(OP_SETOUTER, kNoReg, idx, t);
            }
            e = Exp();
            e.reg = t;
        } break;
        case EK_FIELD: {
            KeyToReg(e);
            FreeExp(e);
            int t = AllocReg();
            Emit(postfix ? OP_PINC : OP_INC, t, e.obj, e.key, sign & 0xFF);
            e = Exp();
            e.reg = t;
        } break;
        default:
            if (SeenAs(e) == EK_REG) Error("can't '++' or '--' an expression");
            Fault("can't '++' or '--' an expression"); // `base` or an operator's value
        }
    }
    void PrefixedExpr(Exp& e) {
        Nesting nest(*this, _nesting.expressions, kMaxExpressionDepth,
                     "too many nested expressions");
        // Applies suffixes from left to right, with e as the value so far: in `a.b[c]`, slot b of
        // a is read when `[` arrives, and slot c is left unread for whoever needs the place.
        Factor(e);
        for (;;) {
            switch (_token) {
            case '.': {
                Lex();
                // Noted before e is replaced. A slot of `base` is read at once below, which turns
                // it into a plain value.
                bool isbase = e.isbase;
                int o = ToAnyReg(e);
                SQObjectPtr id = Expect(TK_IDENTIFIER);
                e = Exp();
                e.k = EK_FIELD;
                e.obj = o;
                e.key = (int)Literal(id);
                e.keylit = true;
                if (isbase) ToAnyReg(e);
            } break;
            case '[': {
                // On a new line `[` could as well begin a computed key in a table, so it is
                // refused rather than taken as a continuation of the expression above.
                if (_lex._prevtoken == '\n')
                    Error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
                Lex();
                bool isbase = e.isbase;
                int o = ToAnyReg(e);
                Exp k;
                Expression(k);
                // The key needs a temporary of its own right above the object, as FreeExp releases
                // it first.
                int kr = ToNextReg(k);
                Expect(']');
                e = Exp();
                e.k = EK_FIELD;
                e.obj = o;
                e.key = kr;
                if (isbase) ToAnyReg(e);
            } break;
            case TK_MINUSMINUS:
            case TK_PLUSPLUS: {
                // A `++` at the start of a line belongs to the next statement, not to the value
                // above it.
                if (IsEndOfStatement()) return;
                int sign = _token == TK_MINUSMINUS ? -1 : 1;
                Lex();
                ExpKind operand = e.k;
                IncDec(e, sign, true);
                e.operand = operand;
                return; // nothing applies to a postfix increment's value
            }
            case '(': {
                int c, t;
                // A call through a slot passes the slot's object as `this`. Callee and `this` get
                // two neighbouring registers and the arguments follow, which is how OP_CALL finds
                // them.
                if (e.k == EK_FIELD) {
                    FreeExp(e);
                    c = AllocReg();
                    t = AllocReg();
                    if (e.keylit)
                        Emit(OP_PREPCALLK, c, e.key, e.obj, t);
                    else
                        Emit(OP_PREPCALL, c, e.key, e.obj, t);
                } else {
                    c = ToNextReg(e);
                    t = AllocReg();
                    // A call to a plain value passes on the caller's own `this` from register 0.
                    Emit(OP_MOVE, t, 0);
                }
                Lex();
                int nargs = 1;
                while (_token != ')') {
                    Exp a;
                    Expression(a);
                    ToNextReg(a);
                    nargs++;
                    // the comma between arguments may be left out
                    if (_token == ',') {
                        Lex();
                        if (_token == ')') Error("expression expected, found ')'");
                    }
                }
                Lex();
                // Frees arguments, `this` and callee from the top down, so that the result lands
                // in the callee's register.
                while (_fs->_freereg > c)
                    FreeReg((int)_fs->_freereg - 1);
                int r = AllocReg();
                // For f(1, 2) with the callee in 2, `this` is in 3 and the arguments are in 4 and
                // 5, so t is 3, nargs is 3 and the result goes to 2.
                Emit(OP_CALL, r, c, t, nargs);
                e = Exp();
                e.reg = r;
            } break;
            default:
                return;
            }
        }
    }
    void Factor(Exp& e) {
        e = Exp();
        switch (_token) {
        case TK_STRING_LITERAL: {
            int r = AllocReg();
            Emit(OP_LOAD, r, LiteralStr(_lex._svalue));
            e.reg = r;
            Lex();
        } break;
        case TK_BASE: {
            Lex();
            int r = AllocReg();
            Emit(OP_GETBASE, r);
            e.reg = r;
            e.isbase = true;
        } break;
        case TK_IDENTIFIER:
        case TK_CONSTRUCTOR:
        case TK_THIS: {
            SQObjectPtr id;
            if (_token == TK_IDENTIFIER)
                id = SQObjectPtr(Str(_lex._svalue));
            else if (_token == TK_THIS)
                id = SQObjectPtr(Str("this"));
            else
                id = SQObjectPtr(Str("constructor"));
            Lex();
            // A bare name is looked up as a local, then an outer variable, then a constant; what
            // is left becomes a slot of `this`, so an unknown name is no compile error.
            int l = FindLocal(_fs, id);
            if (l >= 0) {
                e.k = EK_LOCAL; // `this` too: scripts may assign it
                e.reg = (int)_fs->_vlocals[l].pos;
                break;
            }
            int o = FindOuter(_fs, id);
            if (o >= 0) {
                e.k = EK_OUTER;
                e.reg = o;
                break;
            }
            SQObjectPtr constant;
            // Constants are copied into the code here, so changing the table later does not affect
            // a function already compiled.
            if (_table(_ss(_vm)->_consts)->Get(id, constant)) {
                if (type(constant) == OT_TABLE) { // an enum: only its members are values
                    Expect('.');
                    SQObjectPtr field = Expect(TK_IDENTIFIER);
                    SQObjectPtr val;
                    if (!_table(constant)->Get(field, val))
                        Error("invalid constant [%s.%s]", _stringval(id), _stringval(field));
                    constant = val;
                }
                int r = AllocReg();
                EmitLoadConst(r, constant);
                e.reg = r;
                break;
            }
            e.k = EK_FIELD;
            e.obj = 0;
            e.key = (int)Literal(id);
            e.keylit = true;
        } break;
        case TK_DOUBLE_COLON: {
            Lex();
            int r = AllocReg();
            Emit(OP_LOADROOT, r);
            SQObjectPtr id = Expect(TK_IDENTIFIER);
            e.k = EK_FIELD;
            e.obj = r;
            e.key = (int)Literal(id);
            e.keylit = true;
        } break;
        case TK_NULL: {
            int r = AllocReg();
            Emit(OP_LOADNULLS, r, 1);
            e.reg = r;
            Lex();
        } break;
        case TK_INTEGER: {
            int r = AllocReg();
            EmitLoadInt(r, _lex._nvalue);
            e.reg = r;
            Lex();
        } break;
        case TK_FLOAT: {
            int r = AllocReg();
            EmitLoadFloat(r, _lex._fvalue);
            e.reg = r;
            Lex();
        } break;
        case TK_TRUE:
        case TK_FALSE: {
            int r = AllocReg();
            Emit(OP_LOADBOOL, r, _token == TK_TRUE ? 1 : 0);
            e.reg = r;
            Lex();
        } break;
        case '[': {
            Lex();
            int r = AllocReg();
            SQInteger newobj = Emit(OP_NEWOBJ, r, 0, 0, NOT_ARRAY);
            SQInteger n = 0;
            while (_token != ']') {
                Exp v;
                Expression(v);
                SQInteger pc = _fs->PC() - 1;
                // A constant element needs no register: the load is removed and its operand goes
                // into the append, so `[1, x]` with a local x becomes OP_NEWOBJ, an append of
                // integer 1 and an append of x's register. A load that a jump lands behind, as in
                // `[c ? 1 : 2]`, is kept.
                if (v.k == EK_REG && IsTemp(v.reg) && pc > newobj && pc >= _fs->_lastjumptarget &&
                    Instr(pc)._arg0 == v.reg &&
                    (Instr(pc)._op == OP_LOADINT || Instr(pc)._op == OP_LOAD ||
                     Instr(pc)._op == OP_LOADFLOAT || Instr(pc)._op == OP_LOADBOOL)) {
                    SQInstruction li = Instr(pc);
                    _fs->P()->_instructions.pop_back();
                    int kind = li._op == OP_LOAD        ? AAT_LITERAL
                               : li._op == OP_LOADINT   ? AAT_INT
                               : li._op == OP_LOADFLOAT ? AAT_FLOAT
                                                       : AAT_BOOL;
                    FreeExp(v);
                    Emit(OP_APPENDARRAY, r, li._arg1, kind, kNoReg);
                } else {
                    int vr = ToAnyReg(v);
                    Emit(OP_APPENDARRAY, r, vr, AAT_STACK);
                    FreeExp(v);
                }
                n++;
                if (_token == ',') Lex();
            }
            Instr(newobj)._arg1 = (SQInt32)n;
            Lex();
            e.reg = r;
        } break;
        case '{': {
            Lex();
            int r = AllocReg();
            // sized for its slots, as 3.0 sizes it: the size decides the iteration order
            SQInteger newobj = Emit(OP_NEWOBJ, r, 0, 0, NOT_TABLE);
            // C++17 evaluates the right side of an assignment before the left, so Instr is asked
            // for its reference after parsing has finished growing the instruction list.
            Instr(newobj)._arg1 = (SQInt32)ParseTableOrClass(r, ',', '}');
            e.reg = r;
        } break;
        case TK_FUNCTION:
        case '@': { // '@' starts a lambda: @(params) expression
            bool lambda = _token == '@';
            Lex();
            Expect('(');
            int r = AllocReg();
            FreeReg(r);
            CreateFunction(SQObjectPtr(), lambda);
            e.reg = AllocReg();
        } break;
        case TK_CLASS: {
            Lex();
            e.reg = ClassExp();
        } break;
        case '-': {
            Lex();
            if (_token == TK_INTEGER) {
                int r = AllocReg();
                EmitLoadInt(r, (SQInteger)(0u - (SQUnsignedInteger)_lex._nvalue));
                e.reg = r;
                Lex();
            } else if (_token == TK_FLOAT) {
                int r = AllocReg();
                EmitLoadFloat(r, -_lex._fvalue);
                e.reg = r;
                Lex();
            } else {
                UnaryOperand(e, OP_NEG);
            }
        } break;
        case '!':
            UnaryOp(e, OP_NOT);
            break;
        case '~':
            Lex();
            if (_token == TK_INTEGER) { // folded, so `~1.x` applies `.x` to -2 as `-1.x` does
                int r = AllocReg();
                EmitLoadInt(r, ~_lex._nvalue);
                e.reg = r;
                Lex();
            } else {
                UnaryOperand(e, OP_BWNOT);
            }
            break;
        case TK_TYPEOF:
            UnaryOp(e, OP_TYPEOF);
            break;
        case TK_RESUME:
            UnaryOp(e, OP_RESUME);
            break;
        case TK_CLONE:
            UnaryOp(e, OP_CLONE);
            break;
        case TK_MINUSMINUS:
        case TK_PLUSPLUS: {
            int sign = _token == TK_MINUSMINUS ? -1 : 1;
            Lex();
            Exp x;
            PrefixedExpr(x);
            IncDec(x, sign, false);
            e = x;
        } break;
        case '(': {
            Lex();
            CommaExpr(e);
            Expect(')');
            // a parenthesised expression is a value, never a place to assign
            if (e.k == EK_LOCAL)
                e.k = EK_REG;
            else
                ToAnyReg(e);
            // `(base).x` is thus an ordinary slot, not one that is read at once.
            e.isbase = false;
        } break;
        case TK_DELETE: {
            Lex();
            Exp x;
            PrefixedExpr(x);
            ExpKind target = SeenAs(x);
            if (target == EK_LOCAL || target == EK_OUTER) Error("cannot delete an (outer) local");
            if (target == EK_REG) Error("can't delete an expression");
            if (x.k != EK_FIELD) { // `base` or an operator's value
                Fault("can't delete an expression");
                e.reg = ToAnyReg(x);
                break;
            }
            KeyToReg(x);
            FreeExp(x);
            int t = AllocReg();
            Emit(OP_DELETE, t, x.obj, x.key);
            e.reg = t;
        } break;
        default:
            Error("expression expected");
        }
    }
    // Parses slots up to the terminator into the table or class in register obj.
    SQInteger ParseTableOrClass(int obj, SQInteger separator, SQInteger terminator) {
        // The separator also selects the kind: `,` for tables and attribute lists, `;` for
        // classes, which alone accept attributes and `static`. The returned count sizes a new
        // table.
        SQInteger n = 0;
        while (_token != terminator) {
            bool hasattrs = false, isstatic = false;
            if (separator == ';') {
                if (_token == TK_ATTR_OPEN) {
                    // The attribute table is built in the register just below the key, since
                    // OP_NEWSLOTA carries no operand for it.
                    int ar = AllocReg();
                    SQInteger newobj = Emit(OP_NEWOBJ, ar, 0, 0, NOT_TABLE);
                    Lex();
                    Instr(newobj)._arg1 = (SQInt32)ParseTableOrClass(ar, ',', TK_ATTR_CLOSE);
                    hasattrs = true;
                }
                if (_token == TK_STATIC) {
                    isstatic = true;
                    Lex();
                }
            }
            int key, val;
            switch (_token) {
            case TK_FUNCTION:
            case TK_CONSTRUCTOR: {
                bool isctor = _token == TK_CONSTRUCTOR;
                Lex();
                SQObjectPtr id = isctor ? SQObjectPtr(Str("constructor")) : Expect(TK_IDENTIFIER);
                Expect('(');
                key = AllocReg();
                Emit(OP_LOAD, key, Literal(id));
                int r = AllocReg();
                FreeReg(r);
                CreateFunction(id, false);
                val = AllocReg();
            } break;
            case '[': {
                Lex();
                Exp k;
                CommaExpr(k);
                key = ToNextReg(k);
                Expect(']');
                Expect('=');
                Exp v;
                Expression(v);
                val = ToNextReg(v);
            } break;
            case TK_STRING_LITERAL:
                if (separator == ',') {
                    // JSON style: "key" : value
                    key = AllocReg();
                    Emit(OP_LOAD, key, Literal(Expect(TK_STRING_LITERAL)));
                    Expect(':');
                    Exp v;
                    Expression(v);
                    val = ToNextReg(v);
                    break;
                }
                [[fallthrough]];
            default: {
                SQObjectPtr id = Expect(TK_IDENTIFIER);
                key = AllocReg();
                Emit(OP_LOAD, key, Literal(id));
                Expect('=');
                Exp v;
                Expression(v);
                val = ToNextReg(v);
            } break;
            }
            // The separator may be left out between slots, and one after the last slot is
            // accepted.
            if (_token == separator) Lex();
            if (separator == ';') {
                Emit(OP_NEWSLOTA,
                     (hasattrs ? NEW_SLOT_ATTRIBUTES_FLAG : 0) | (isstatic ? NEW_SLOT_STATIC_FLAG : 0),
                     obj, key, val);
                FreeReg(val);
                FreeReg(key);
                if (hasattrs) FreeReg(key - 1);
            } else {
                Emit(OP_NEWSLOT, kNoReg, obj, key, val);
                FreeReg(val);
                FreeReg(key);
            }
            n++;
        }
        Lex();
        return n;
    }
    // class [extends base] [</ attrs />] { members }; returns the register holding the class.
    int ClassExp() {
        int base = -1, attrs = -1;
        int r = AllocReg(); // result goes here; base and attributes are evaluated above it
        if (_token == TK_EXTENDS) {
            Lex();
            Exp b;
            Expression(b);
            base = ToNextReg(b);
        }
        if (_token == TK_ATTR_OPEN) {
            Lex();
            attrs = AllocReg();
            SQInteger newobj = Emit(OP_NEWOBJ, attrs, 0, 0, NOT_TABLE);
            Instr(newobj)._arg1 = (SQInt32)ParseTableOrClass(attrs, ',', TK_ATTR_CLOSE);
        }
        Expect('{');
        Emit(OP_NEWOBJ, r, base < 0 ? -1 : base, attrs < 0 ? kNoReg : attrs, NOT_CLASS);
        // The class exists now, so its base and attributes give up their registers before the
        // members are compiled; the attributes were taken last.
        if (attrs >= 0) FreeReg(attrs);
        if (base >= 0) FreeReg(base);
        ParseTableOrClass(r, ';', '}');
        return r;
    }
    // Compiles a function whose '(' was just read; emits OP_CLOSURE into the next register.
    void CreateFunction(const SQObjectPtr& name, bool lambda) {
        Nesting nest(*this, _nesting.functions, kMaxFunctionDepth, "too many nested functions");
        FuncState* parent = _fs;
        FuncState fs(_ss(_vm), parent);
        fs.P()->_sourcename = _sourcename;
        fs.P()->_name = name;
        _fs = &fs;
        AddParam(SQObjectPtr(Str("this")));
        std::vector<int> defaultregs;
        SQInteger ndefaults = 0;
        while (_token != ')') {
            if (_token == TK_VARPARAMS) {
                if (ndefaults > 0)
                    Error("function with default parameters cannot have variable number of "
                          "parameters");
                Lex();
                fs.P()->_varparams = true;
                AddParam(SQObjectPtr(Str("vargv")));
                if (_token != ')') Error("expected ')'");
                break;
            }
            SQObjectPtr pname = Expect(TK_IDENTIFIER);
            AddParam(pname);
            if (_token == '=') {
                Lex();
                // default values are evaluated by the enclosing function when the closure is made
                _fs = parent;
                Exp d;
                Expression(d);
                // The value must stay in the parent's registers until OP_CLOSURE, so it is not
                // freed here.
                defaultregs.push_back(ToNextReg(d));
                _fs = &fs;
                // Holds the parameter's position for now; after the body it is replaced by the
                // register of the default value.
                fs.P()->_defaultparams.push_back((SQInteger)fs.P()->_parameters.size() - 1);
                ndefaults++;
            } else if (ndefaults > 0) {
                // Once a parameter has a default, those after it need one too.
                Error("expected '='");
            }
            if (_token == ',')
                Lex();
            else if (_token != ')')
                Error("expected ')' or ','");
        }
        Expect(')');
        // the body is one statement (usually a block), or for a lambda one expression
        if (lambda) {
            SQInteger start = _fs->PC();
            Exp e;
            Expression(e);
            EmitReturnValue(e, start);
        } else {
            Statement(false);
        }
        // If a line break has been read past the body, the line of the last token is used, so the
        // closing entry does not point at the code that follows.
        AddLineInfos(_lex._prevtoken == '\n' ? _lex._lasttokenline : _lex._currentline, true);
        EndFunction(fs);
        _fs = parent;
        // the default values' registers are replaced by the closure
        auto& pd = fs.P()->_defaultparams;
        for (size_t i = 0; i < pd.size(); i++)
            pd[i] = defaultregs[i];
        // Freed from the last to the first. With f(a, b = 1, c = 2) and register 5 free in the
        // parent, the defaults are in 5 and 6 and the closure goes to 5.
        while (!defaultregs.empty()) {
            FreeReg(defaultregs.back());
            defaultregs.pop_back();
        }
        SQInteger fidx = (SQInteger)parent->P()->_functions.size();
        parent->P()->_functions.push_back(fs._proto);
        int r = AllocReg();
        Emit(OP_CLOSURE, r, fidx);
        // Left unclaimed: callers take the same register with their next AllocReg or PushLocal.
        FreeReg(r);
    }
    void EndFunction(FuncState& fs) {
        FuncState* saved = _fs;
        _fs = &fs;
        // Emitted even after an explicit return: it catches the paths that reach the end,
        // including jumps that land just past the body, and the stream validator wants it as the
        // last instruction.
        Emit(OP_RETURN, kNoReg, 0);
        PopLocals(0, false);
        if (fs.P()->_stacksize < 1) fs.P()->_stacksize = 1;
        fs.P()->_stacksize += 3; // room for calls made with the frame full
        _fs = saved;
    }

    SQVM* _vm;
    SQLexer _lex;
    // Controls the OP_LINE instructions; the table of line entries is filled either way.
    bool _lineinfo;
    SQInteger _token = 0;
    FuncState* _fs = nullptr;
    std::optional<SQCompileError> _fault;
    // Counted over the whole compile, not per function, as the limits protect the native stack,
    // which nested functions share.
    struct {
        SQInteger expressions = 0, statements = 0, functions = 0;
    } _nesting;
    SQObjectPtr _sourcename;
};

} // namespace

bool sq_compilesource(SQVM* vm, SQLEXREADFUNC rg, SQUserPointer up, const SQChar* sourcename,
                      SQObjectPtr& out, bool raiseerror, bool lineinfo) {
    // Declared outside the try block so that the handler can still ask for the lexer's position.
    Compiler c(vm, rg, up, sourcename, lineinfo);
    try {
        c.Compile(out);
        return true;
    } catch (const SQCompileError& e) {
        if (raiseerror && _ss(vm)->_compilererrorhandler) {
            // A fault carries the place where it was noted; an error without a line is reported
            // where the lexer stopped.
            bool placed = e.line >= 0;
            _ss(vm)->_compilererrorhandler(vm, e.message.c_str(), sourcename ? sourcename : "",
                                           placed ? e.line : c.Line(),
                                           placed ? e.column : c.Column());
        }
        // Set whether or not the handler was called, so a caller that passed raiseerror false
        // still finds the message.
        vm->_lasterror = SQObjectPtr(_ss(vm)->Str(e.message.c_str()));
        return false;
    }
}
