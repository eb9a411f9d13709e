// Long chains of objects, each link holding the next, as a careless script builds them: dropping
// one, closing the VM while one is held, or collecting one that loops back on itself frees every
// link without a native frame per link. Every release hook runs once, in the order the links are
// let go, and sees exact reference counts; a hook may keep a link alive, or let go of another
// long chain before it returns. Links that native code holds through handles, let go by their
// release hooks, are freed the same way: a hook's release never runs the next hook inside it.
#include "SquirrelFixture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the release hooks of the instances a script tagged saw, in the order they ran.
struct ChainHookLog {
    std::vector<SQInteger> ids;
    HSQUIRRELVM vm = nullptr;
    // An object whose count each hook reads.
    bool watching = false;
    HSQOBJECT watched{};
    std::vector<SQUnsignedInteger> counts;
    // Each hook calls the script's ::OnRelease(id).
    bool callScript = false;
};
ChainHookLog g_chainHooks;

void LogChainRelease(SQInteger id) {
    g_chainHooks.ids.push_back(id);
    HSQUIRRELVM vm = g_chainHooks.vm;
    if (g_chainHooks.watching) g_chainHooks.counts.push_back(sq_getrefcount(vm, &g_chainHooks.watched));
    if (g_chainHooks.callScript) {
        const SQInteger top = sq_gettop(vm);
        sq_pushroottable(vm);
        sq_pushstring(vm, "OnRelease", -1);
        if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
            sq_pushroottable(vm);
            sq_pushinteger(vm, id);
            sq_call(vm, 2, SQFalse, SQFalse);
        }
        sq_settop(vm, top);
    }
}

SQInteger ChainHook(SQUserPointer p, SQInteger) {
    LogChainRelease((SQInteger)(intptr_t)p);
    return 1;
}

SQInteger ChainDataHook(SQUserPointer p, SQInteger) {
    LogChainRelease(*static_cast<SQInteger*>(p));
    return 1;
}

// Weak(object): a weak reference to it (user data has no weakref() of its own).
SQInteger ChainWeakNative(HSQUIRRELVM v) {
    sq_weakref(v, 2);
    return 1;
}

// Data(id): user data holding id, whose release hook logs it.
SQInteger ChainDataNative(HSQUIRRELVM v) {
    SQInteger id = 0;
    sq_getinteger(v, 2, &id);
    *static_cast<SQInteger*>(sq_newuserdata(v, sizeof(SQInteger))) = id;
    sq_setreleasehook(v, -1, ChainDataHook);
    return 1;
}

// Tag(instance, id): the instance's release hook logs id. Returns the instance.
SQInteger ChainTagNative(HSQUIRRELVM v) {
    SQInteger id = 0;
    sq_getinteger(v, 3, &id);
    sq_setinstanceup(v, 2, (SQUserPointer)(intptr_t)id);
    sq_setreleasehook(v, 2, ChainHook);
    sq_push(v, 2);
    return 1;
}

// A link native code holds: its release hook lets go of the next link's handle, then logs id.
struct NativeLink {
    HSQOBJECT next;
    SQInteger id;
};

void LetGoOfNext(NativeLink& link) {
    HSQOBJECT next = link.next;
    sq_resetobject(&link.next);
    sq_release(g_chainHooks.vm, &next);
    LogChainRelease(link.id);
}

SQInteger HeldDataHook(SQUserPointer p, SQInteger) {
    LetGoOfNext(*static_cast<NativeLink*>(p));
    return 1;
}

SQInteger HeldInstanceHook(SQUserPointer p, SQInteger) {
    std::unique_ptr<NativeLink> link(static_cast<NativeLink*>(p));
    LetGoOfNext(*link);
    return 1;
}

// HoldData(next, id): user data holding a handle to next.
SQInteger HoldDataNative(HSQUIRRELVM v) {
    SQInteger id = 0;
    sq_getinteger(v, 3, &id);
    auto* link = static_cast<NativeLink*>(sq_newuserdata(v, sizeof(NativeLink)));
    link->id = id;
    sq_getstackobj(v, 2, &link->next);
    sq_addref(v, &link->next);
    sq_setreleasehook(v, -1, HeldDataHook);
    return 1;
}

// HoldIn(instance, next, id): the instance holds a handle to next. Returns the instance.
SQInteger HoldInNative(HSQUIRRELVM v) {
    SQInteger id = 0;
    sq_getinteger(v, 4, &id);
    auto* link = new NativeLink{{}, id};
    sq_getstackobj(v, 3, &link->next);
    sq_addref(v, &link->next);
    sq_setinstanceup(v, 2, link);
    sq_setreleasehook(v, 2, HeldInstanceHook);
    sq_push(v, 2);
    return 1;
}

// The link types every test builds from.
const char* const kChainPrelude =
    "class Link { s = null; next = null; constructor(n, sh = null) { next = n; s = sh; } }\n"
    "function Wrap(p) { return function() { return p; }; }\n"
    "function Gen(p) { yield p; }\n"
    "function OnRelease(id) {}\n";

// Far more links than a native frame per link would fit on the stack: the sanitizer build
// overflowed near 40,000, the release build near 200,000.
const int kLinks = 300000;

// One kind of chain: its first (deepest) link, and the step that puts a new link in front of h.
// A delegate chain grows the other way: each new table becomes the delegate of the last one, so
// its head is the first table.
struct ChainKind {
    const char* name;
    const char* first;
    const char* step;
    int links;
    bool headIsFirst = false;
    // An expression that walks the whole chain while it is held, true when all went well.
    const char* walk = nullptr;
};

const ChainKind kChainKinds[] = {
    {"tables", "{}", "h = {next = h};", kLinks},
    {"arrays", "[]", "h = [h];", kLinks},
    {"class instances", "Link(null)", "h = Link(h);", kLinks},
    {"closures holding closures", "Wrap(null)", "h = Wrap(h);", kLinks},
    {"suspended generators", "Gen(null)", "h = Gen(h);", kLinks},
    {"classes", "class {}", "h = class extends h {};", kLinks / 3, false,
     "::chain().getclass() == ::chain"},
    {"delegates", "{}", "local t = {}; h.setdelegate(t); h = t;", kLinks, true,
     "::chain.len() == 0"},
    {"tables, closures, instances, arrays and generators in turn", "{}",
     "h = Gen([Link(Wrap({next = h}))]);", kLinks / 4},
};

// Script text that builds a chain of `kind` in ::chain, with a weak reference to its deepest
// link in ::deepest (a weak reference in a table slot reads as its target, null once that goes).
std::string BuildChain(const ChainKind& kind, int links) {
    const std::string head = kind.headIsFirst ? "first" : "h";
    const std::string deepest = kind.headIsFirst ? "h" : "first";
    return std::string("function Build_(n) {\n  local first = ") + kind.first +
           ", h = first;\n  for (local i = 1; i < n; i++) { " + kind.step + " }\n" +
           "  ::deepest <- " + deepest + ".weakref();\n  return " + head + ";\n}\n" +
           "::chain <- Build_(" + std::to_string(links) + ");\n";
}

class ReleaseChain : public SquirrelApi {
protected:
    void SetUp() override {
        SquirrelApi::SetUp();
        Prepare();
    }
    void TearDown() override {
        if (v) SquirrelApi::TearDown();
        g_chainHooks = ChainHookLog();
    }
    void Prepare() {
        g_chainHooks = ChainHookLog();
        g_chainHooks.vm = v;
        RegisterNative("Tag", ChainTagNative);
        RegisterNative("Data", ChainDataNative);
        RegisterNative("Weak", ChainWeakNative);
        RegisterNative("HoldData", HoldDataNative);
        RegisterNative("HoldIn", HoldInNative);
        ASSERT_TRUE(Run(kChainPrelude)) << LastError();
        ASSERT_TRUE(Run(("::N <- " + std::to_string(kLinks) + ";").c_str()));
    }
    // Holds the root slot's value, so the hooks can read its count.
    void WatchRootSlot(const char* name) {
        ASSERT_TRUE(Run(("::" + std::string(name) + " <- {};").c_str()));
        g_chainHooks.watched = RootSlot(name);
        sq_addref(v, &g_chainHooks.watched);
    }
    // Drops ::chain, whose n links each hold the watched value. The hook of link k (the k-th let
    // go, counting from the head) sees this test's reference and the n - k links not yet
    // destroyed, its own included; at the end only this test's reference is left.
    void DropChainSeeingCountsFall(int n) {
        g_chainHooks.watching = true;
        ASSERT_TRUE(Run("::chain = null;"));
        g_chainHooks.watching = false;
        ASSERT_EQ(g_chainHooks.counts.size(), size_t(n));
        int wrong = 0;
        for (int k = 0; k < n; ++k)
            wrong += g_chainHooks.counts[k] != SQUnsignedInteger(1 + n - k);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(sq_getrefcount(v, &g_chainHooks.watched), 1u);
        sq_release(v, &g_chainHooks.watched);
    }
    void Reopen() {
        if (v) sq_close(v);
        SquirrelApi::SetUp();
        Prepare();
    }
    void Close() {
        sq_close(v);
        v = nullptr;
    }
    // The value of a script expression as tostring() spells it, or "error: " and the error.
    std::string Value(const std::string& expr) {
        const std::string src = "return (" + expr + ").tostring();";
        if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "value", SQFalse)))
            return "error: " + LastError();
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
            sq_pop(v, 1);
            return "error: " + LastError();
        }
        const SQChar* s = "";
        sq_getstring(v, -1, &s);
        std::string r = s;
        sq_pop(v, 2);
        return r;
    }
    // The ids n-1 down to 0: the order a chain built from id 0 up is let go in.
    static std::vector<SQInteger> Descending(SQInteger n, SQInteger last = 0) {
        std::vector<SQInteger> ids;
        for (SQInteger i = n - 1; i >= last; --i)
            ids.push_back(i);
        return ids;
    }
};

TEST_F(ReleaseChain, DroppingALongChainOfAnyKindFreesEveryLink) {
    for (const ChainKind& kind : kChainKinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(Run(BuildChain(kind, kind.links).c_str())) << LastError();
        EXPECT_EQ(Value("::deepest == null"), "false");
        if (kind.walk) {
            EXPECT_EQ(Value(kind.walk), "true");
        }
        ASSERT_TRUE(Run("::chain = null;")) << LastError();
        EXPECT_EQ(Value("::deepest == null"), "true");
    }
    // And from a local that goes out of scope as the function returns.
    ASSERT_TRUE(Run("local h = null; for (local i = 0; i < 1000000; i++) h = {next = h}; h = null;"));
    EXPECT_EQ(Value("typeof {}"), "table");
}

TEST_F(ReleaseChain, ClosingTheVmWithALongChainStillHeldFreesEveryLink) {
    // The chain of every kind in turn, the classes and the delegates.
    for (const ChainKind& kind : kChainKinds) {
        const std::string name = kind.name;
        if (name != "classes" && name != "delegates" && kind.links == kLinks) continue;
        SCOPED_TRACE(kind.name);
        Reopen();
        ASSERT_TRUE(Run(BuildChain(kind, kind.links).c_str())) << LastError();
        Close();
    }
    // Instances with release hooks: each hook runs once as the VM closes.
    Reopen();
    ASSERT_TRUE(Run("local h = null; for (local i = 0; i < ::N; i++) h = Tag(Link(h), i);"
                    "::chain <- h;"))
        << LastError();
    Close();
    EXPECT_EQ(g_chainHooks.ids, Descending(kLinks));
}

TEST_F(ReleaseChain, HooksRunOnceInTheOrderTheLinksAreLetGo) {
    ASSERT_TRUE(Run("local h = null; for (local i = 0; i < ::N; i++) h = Tag(Link(h), i);"
                    "::chain <- h;"))
        << LastError();
    EXPECT_EQ(g_chainHooks.ids.size(), 0u);
    ASSERT_TRUE(Run("::chain = null;"));
    EXPECT_EQ(g_chainHooks.ids, Descending(kLinks));

    // Links hold other links side by side: hooks run depth first, in the order each holder lets
    // go of what it holds, as they always have.
    g_chainHooks.ids.clear();
    ASSERT_TRUE(Run("::tree <- [Tag(Link([Tag(Link({a = Tag(Link(null), 3)}), 2),"
                    "                     Tag(Link(null), 4)]), 1),"
                    "           Tag(Link(null), 5)];"
                    "::tree = null;"))
        << LastError();
    EXPECT_EQ(g_chainHooks.ids, (std::vector<SQInteger>{1, 2, 3, 4, 5}));
}

TEST_F(ReleaseChain, HooksSeeExactCountsOfWhatEveryLinkHolds) {
    WatchRootSlot("S");
    const int n = kLinks;
    ASSERT_TRUE(Run("local h = null; for (local i = 0; i < ::N; i++) h = Tag(Link(h, ::S), i);"
                    "::chain <- h; delete ::S;"))
        << LastError();
    EXPECT_EQ(sq_getrefcount(v, &g_chainHooks.watched), SQUnsignedInteger(n + 1));
    DropChainSeeingCountsFall(n);
}

TEST_F(ReleaseChain, AHookThatKeepsALinkAliveKeepsTheLinksBelowIt) {
    g_chainHooks.callScript = true;
    // Link 500 takes itself back in its own hook: the links below it stay, and their hooks
    // run when it goes for good; its own hook does not run again.
    ASSERT_TRUE(Run("::OnRelease = function(id) { if (id == 500) ::kept <- ::weak; };"
                    "local h = null;"
                    "for (local i = 0; i < ::N; i++) {"
                    "  h = Tag(Link(h), i); if (i == 500) ::weak <- h.weakref();"
                    "}"
                    "::chain <- h; h = null; ::chain = null;"))
        << LastError();
    EXPECT_EQ(g_chainHooks.ids, Descending(kLinks, 500));
    EXPECT_EQ(Value("::kept.next.next == null"), "false");
    ASSERT_TRUE(Run("::kept = null;"));
    std::vector<SQInteger> all = Descending(kLinks, 500);
    for (SQInteger id : Descending(500))
        all.push_back(id);
    EXPECT_EQ(g_chainHooks.ids, all);

    // A hook takes back a link its holder let go of at the same time as its own, and collects
    // garbage while that link waits to be freed; another hook takes one back and lets it go again.
    g_chainHooks.ids.clear();
    ASSERT_TRUE(Run("::OnRelease = function(id) {"
                    "  if (id == 1) { ::kept <- ::weak; collectgarbage(); }\n"
                    "  if (id == 3) { local again = ::weak2; again = null; }\n"
                    "};"
                    "::pair <- [Tag(Link(null), 1), Tag(Link({n = 7}), 2), Tag(Link(null), 3),"
                    "           Tag(Link(null), 4)];"
                    "::weak <- ::pair[1].weakref(); ::weak2 <- ::pair[3].weakref();"
                    "::pair = null;"))
        << LastError();
    EXPECT_EQ(g_chainHooks.ids, (std::vector<SQInteger>{1, 3, 4}));
    EXPECT_EQ(Value("::kept.next.n"), "7");
    ASSERT_TRUE(Run("::kept = null;"));
    EXPECT_EQ(g_chainHooks.ids, (std::vector<SQInteger>{1, 3, 4, 2}));
}

TEST_F(ReleaseChain, AUserDataHookThatReachesItsOwnObjectFreesItOnce) {
    g_chainHooks.callScript = true;
    // The hook of 1 reaches its object through a weak reference and lets go of it again; the
    // hook of 2 keeps its object, which is freed later without a second call.
    ASSERT_TRUE(Run("::OnRelease = function(id) {\n"
                    "  if (id == 1) { local again = ::weak1; again = null; }\n"
                    "  if (id == 2) ::kept <- ::weak2;\n"
                    "};"
                    "function Make() {\n"
                    "  local one = Data(1), two = Data(2);\n"
                    "  ::weak1 <- Weak(one); ::weak2 <- Weak(two);\n"
                    "  return [{data = one}, two];\n"
                    "}\n"
                    "::chain <- Make(); ::chain = null;"))
        << LastError();
    EXPECT_EQ(g_chainHooks.ids, (std::vector<SQInteger>{1, 2}));
    EXPECT_EQ(Value("::weak1 == null"), "true");
    EXPECT_EQ(Value("typeof ::kept"), "userdata");
    ASSERT_TRUE(Run("::kept = null;"));
    EXPECT_EQ(Value("::weak2 == null"), "true");
    EXPECT_EQ(g_chainHooks.ids, (std::vector<SQInteger>{1, 2}));
}

TEST_F(ReleaseChain, AChainLetGoInsideAHookIsFreedBeforeTheHookReturns) {
    g_chainHooks.callScript = true;
    // The hooked link sits at the bottom of a long chain; its hook drops another long chain and
    // looks whether that one's deepest link is gone.
    ASSERT_TRUE(Run(BuildChain(kChainKinds[0], kLinks).c_str())) << LastError();
    ASSERT_TRUE(Run("::other <- ::chain; ::otherDeepest <- ::deepest.weakref(); ::chain = null;"
                    "::OnRelease = function(id) {"
                    "  ::other = null; ::seen <- ::otherDeepest == null;"
                    "};"
                    "local h = Tag(Link(null), 1);"
                    "for (local i = 0; i < ::N; i++) h = {next = h};"
                    "::deepest <- h.weakref(); ::chain <- h; h = null;"
                    "::chain = null;"))
        << LastError();
    EXPECT_EQ(g_chainHooks.ids, std::vector<SQInteger>{1});
    EXPECT_EQ(Value("::seen"), "true");
    EXPECT_EQ(Value("::deepest == null"), "true");
}

// Chains whose links native code holds, each let go by the release hook of the link before.
struct HeldChainKind {
    const char* name;
    const char* step; // puts link i in front of h
};

const HeldChainKind kHeldChainKinds[] = {
    {"user data", "h = HoldData(h, i);"},
    {"instances", "h = HoldIn(Link(null), h, i);"},
    {"user data and instances in turn", "h = i % 2 ? HoldIn(Link(null), h, i) : HoldData(h, i);"},
};

std::string BuildHeldChain(const HeldChainKind& kind, const std::string& extra = "") {
    return std::string("local h = null;\nfor (local i = 0; i < ::N; i++) { ") + kind.step + " " +
           extra + " }\n::chain <- h;\n";
}

TEST_F(ReleaseChain, ALongChainThatHooksLetGoOfIsFreedOnceDroppedOrHeldAtTheClose) {
    for (const HeldChainKind& kind : kHeldChainKinds) {
        SCOPED_TRACE(kind.name);
        Reopen();
        ASSERT_TRUE(Run(BuildHeldChain(kind, "if (i == 0) ::deepest <- Weak(h);").c_str()))
            << LastError();
        EXPECT_EQ(g_chainHooks.ids.size(), 0u);
        ASSERT_TRUE(Run("::chain = null;"));
        EXPECT_EQ(g_chainHooks.ids, Descending(kLinks));
        EXPECT_EQ(Value("::deepest == null"), "true");

        Reopen();
        ASSERT_TRUE(Run(BuildHeldChain(kind).c_str())) << LastError();
        Close();
        EXPECT_EQ(g_chainHooks.ids, Descending(kLinks));
    }
}

TEST_F(ReleaseChain, AHookSeesExactCountsAndMayTakeBackWhatItLetGoOf) {
    // Each link holds ::S as well: the hook of the k-th link let go sees this test's reference
    // and the links not yet destroyed, its own and the ones below it.
    WatchRootSlot("S");
    const int n = kLinks;
    ASSERT_TRUE(Run("local h = null;"
                    "for (local i = 0; i < ::N; i++) h = HoldIn(Link(null, ::S), h, i);"
                    "::chain <- h; delete ::S;"))
        << LastError();
    DropChainSeeingCountsFall(n);

    // The hook of link 500 takes back link 499, which it has just let go of, and keeps it; the
    // hook of link 300 takes back its own object. Each hook runs once, 499's when it goes.
    for (const HeldChainKind& kind : kHeldChainKinds) {
        SCOPED_TRACE(kind.name);
        Reopen();
        g_chainHooks.callScript = true;
        ASSERT_TRUE(Run("::OnRelease = function(id) {\n"
                        "  if (id == 500) ::kept499 <- ::weak499;\n"
                        "  if (id == 300) ::kept300 <- ::weak300;\n"
                        "};"))
            << LastError();
        ASSERT_TRUE(Run(BuildHeldChain(kind, "if (i == 499) ::weak499 <- Weak(h);"
                                             "if (i == 300) ::weak300 <- Weak(h);")
                            .c_str()))
            << LastError();
        ASSERT_TRUE(Run("::chain = null;"));
        EXPECT_EQ(g_chainHooks.ids, Descending(kLinks, 500));
        EXPECT_EQ(Value("::weak499 == null"), "false");
        ASSERT_TRUE(Run("::kept499 = null;"));
        EXPECT_EQ(g_chainHooks.ids, Descending(kLinks));
        EXPECT_EQ(Value("::weak300 == null"), "false");
        EXPECT_EQ(Value("::weak499 == null"), "true");
        ASSERT_TRUE(Run("::kept300 = null;"));
        EXPECT_EQ(Value("::weak300 == null"), "true");
        EXPECT_EQ(g_chainHooks.ids, Descending(kLinks));
    }
}

TEST_F(ReleaseChain, CollectingAHugeCycleFreesEveryLinkOnce) {
    ASSERT_TRUE(Run("local first = {hooked = Tag(Link(null), 1)}, h = first;"
                    "for (local i = 0; i < ::N; i++) h = {next = h};"
                    "first.next <- h; ::deepest <- first.weakref();"))
        << LastError();
    EXPECT_EQ(Value("::deepest == null"), "false");
    EXPECT_GE(sq_collectgarbage(v), kLinks + 2);
    EXPECT_EQ(Value("::deepest == null"), "true");
    EXPECT_EQ(g_chainHooks.ids, std::vector<SQInteger>{1});
    // Held when the VM closes, a cycle is broken there just the same.
    ASSERT_TRUE(Run("local first = {hooked = Tag(Link(null), 2)}, h = first;"
                    "for (local i = 0; i < ::N; i++) h = {next = h};"
                    "first.next <- h; ::cycle <- h;"))
        << LastError();
    Close();
    EXPECT_EQ(g_chainHooks.ids, (std::vector<SQInteger>{1, 2}));
}

} // namespace
