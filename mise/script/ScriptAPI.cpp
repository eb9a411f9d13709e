/*
 * Gives Squirrel scripts a table of native functions and runs the documents and plug-ins they
 * load. A root instance is found through the VM's services, and CreateEnv makes further instances,
 * each owned by its own table. LoadMise puts a document into the root's pending list with an
 * owner; the root's Update moves it to the active list, and from then on the owner's Update
 * advances it. An instance must be bound before use, and Release has to run while the VM is still
 * open. Lists are changed under locks, while documents and plug-ins are mostly let go outside
 * them, because their going runs further code.
 */
#include "mise/script/ScriptAPI.h"
#include "mise/script/StringArray2D.h"

#include "mise/layout/LayoutBinders.h"
#include "mise/model/GamePath.h"
#include "mise/model/ModelBinders.h"
#include "platform/files/FailureReport.h"
#include "port/d3d9/D3D9Types.h"
#include "sqrat/sqrat.h"

#include <string>
#include <typeinfo>
#include <utility>

namespace Mise {

namespace {

using port::d3d9::E_FAIL;

// The slot where CreateEnv keeps an environment's userdata. The root's table gets no such slot,
// and that is how FromEnv falls back to the service.
const char kInstanceSlot[] = "_libmise_api_instance";

// Every function of the table gets the table as its environment, so that a native finds its
// instance through `this` wherever the script calls it from.
const char kBindEnvScript[] =
    "foreach (key, val in this){"
    "if (typeof(val) == \"function\") {/* print(key.tostring()); */ this[key] = val.bindenv(this); }"
    "}";

// The environment instance a table's userdata slot names; null when there is none.
ScriptAPI* InstanceOfTable(HSQUIRRELVM vm, SQInteger idx) {
    if (sq_gettype(vm, idx) != OT_TABLE) return nullptr;
    const SQInteger top = sq_gettop(vm);
    ScriptAPI* found = nullptr;
    sq_push(vm, idx);
    sq_pushstring(vm, kInstanceSlot, -1);
    // A raw get ignores delegates, so a table that merely delegates to an environment is not taken
    // for it.
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == OT_USERDATA) {
        SQUserPointer data = nullptr;
        if (SQ_SUCCEEDED(sq_getuserdata(vm, -1, &data, nullptr)) && data) {
            // The userdata block holds a pointer to a shared pointer on the heap, hence the two
            // steps. The result is borrowed; the table's slot keeps it alive.
            auto* held = *static_cast<std::shared_ptr<ScriptAPI>**>(data);
            if (held) found = held->get();
        }
    }
    // Restoring the saved top drops whatever the steps above left, whichever of them failed.
    sq_settop(vm, top);
    return found;
}

// Squirrel calls this as it frees the userdata. Deleting the heap pointer drops the table's hold
// on the environment, which may be the last one.
SQInteger ReleaseEnvironment(SQUserPointer data, SQInteger) {
    delete *static_cast<std::shared_ptr<ScriptAPI>**>(data);
    return 1;
}

// The player held by the table's slot `pl`; null when there is none.
Player* PlayerOfTable(HSQUIRRELVM vm, const HSQOBJECT& table) {
    if (table._type != OT_TABLE) return nullptr;
    const SQInteger top = sq_gettop(vm);
    Player* player = nullptr;
    sq_pushobject(vm, table);
    sq_pushstring(vm, "pl", -1);
    // Unlike the instance lookup, this get follows delegates. The player is borrowed from the slot
    // and must not be kept beyond the call.
    if (SQ_SUCCEEDED(sq_get(vm, -2))) player = Sqrat::ClassType<Player>::Find(vm, -1);
    sq_settop(vm, top);
    return player;
}

bool SameVM(HSQUIRRELVM a, HSQUIRRELVM b) {
    // Compares the roots instead of the handles, so different handles that share one root count as
    // the same VM. Null matches nothing, not even another null.
    return a && b && Sqrat::ServiceRoot(a) == Sqrat::ServiceRoot(b);
}

// Compiles and calls the text with the table as `this`; 0 on success, -1 when compiling or calling
// fails. The stack is left as it was found.
int RunWithThis(const Sqrat::Table& table, const char* text, const char* name) {
    HSQUIRRELVM vm = table.GetVM();
    const SQInteger top = sq_gettop(vm);
    int result = -1;
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, text, SQInteger(std::char_traits<char>::length(text)),
                                      name, SQTrue))) {
        sq_pushobject(vm, table.GetObject());
        if (SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue))) result = 0;
    }
    sq_settop(vm, top);
    return result;
}

} // namespace

struct ScriptAPI::Natives {
    // Caller prefers the environment whose table the function was called on; Root ignores
    // environments. A native uses Caller for what belongs to one table and Root for the shared
    // document lists.
    static ScriptAPI* Caller(HSQUIRRELVM v) { return FromEnv(v, true); }
    static ScriptAPI* Root(HSQUIRRELVM v) { return FromEnv(v, false); }
    // Slot 1 holds `this`, so the first argument is at index 2 and a call without arguments has a
    // top of 1.
    static SQInteger Args(HSQUIRRELVM v) { return sq_gettop(v) - 1; }

    static SQInteger CreateEnv(HSQUIRRELVM v) {
        ScriptAPI* root = Root(v);
        if (!root || !root->BelongsTo(v))
            return sq_throwerror(v, "Faild to libmise::CreateEnv. Invalid VM.");
        // Made by the root even when called on an environment's table, so that the root's Release
        // reaches each environment directly.
        Sqrat::Table env = root->CreateEnv();
        sq_pushobject(v, env.GetObject());
        return 1;
    }

    static SQInteger Update(HSQUIRRELVM v) {
        ScriptAPI* api = Caller(v);
        if (!api || !api->BelongsTo(v)) return sq_throwerror(v, "Faild to libmise::Update. Invalid VM.");
        api->Update();
        return 0;
    }

    // Checks the path, reads the document, loads its resources, creates the player and attaches it
    // to a fresh table. Until the document joins the pending list, the local holder keeps it, so
    // an error return lets it go.
    static SQInteger LoadMise(HSQUIRRELVM v) {
        const SQInteger n = Args(v);
        if (n < 1 || n > 2) return sq_throwerror(v, "Faild to load mise. Invalid arguments.");
        const SQChar* name = "";
        if (SQ_FAILED(sq_getstring(v, 2, &name))) name = "";
        SQBool deferred = SQFalse;
        // A second argument that is not a bool counts as false and raises no error.
        if (n == 2 && SQ_FAILED(sq_getbool(v, 3, &deferred))) deferred = SQFalse;
        const std::string failed = std::string("Faild to load mise. [") + name + "]";

        ScriptAPI* root = Root(v);
        if (!root || !root->BelongsTo(v)) return sq_throwerror(v, failed.c_str());
        ScriptAPI* caller = Caller(v);
        // The packages hold the game's files by their paths inside the game folder: a path that
        // leads elsewhere names no document of the game, however the disk may answer it.
        if (const std::string why = *name ? WhyOutsideGameFolder(name) : ""; !why.empty()) {
            VL4::ReportFailure(name, "LoadMise refuses the path: " + why +
                                         "; a document is read from the game's packages by a "
                                         "path such as data/doc/title.mse");
            return sq_throwerror(v, failed.c_str());
        }
        auto holder = std::make_shared<MiseHolder>();
        if (!holder->data.LoadFromFile(name, false)) return sq_throwerror(v, failed.c_str());
        // Decides whose Update advances the document. It is stored in the root's list in either
        // case.
        holder->owner = caller ? caller : root;
        holder->data.LoadResources(nullptr, deferred != SQFalse);
        holder->player = holder->controller.CreatePlayer(nullptr);
        holder->table = Sqrat::Table(v);
        if (!holder->player || holder->player->AttachRootTable(v, &holder->table, false) != 0)
            return sq_throwerror(v, failed.c_str());
        {
            // Only a document whose scripts attached joins the lists: a failure leaves nothing.
            std::lock_guard lock(root->m_documentLock);
            root->m_pending.push_back(holder);
        }
        // Prepared here because ScriptAPI::PrepareDraw visits only active documents, and this one
        // is still pending.
        holder->player->PrepareDraw();
        sq_pushobject(v, holder->table.GetObject());
        return 1;
    }

    // Pending documents of this instance go at once. Active ones are only flagged, since the
    // calling script may belong to one of them; Update clears them once the running player has
    // returned.
    static SQInteger ClearMise(HSQUIRRELVM v) {
        ScriptAPI* api = Caller(v);
        if (!api || !api->BelongsTo(v))
            return sq_throwerror(v, "Faild to libmise::ClearMise. Invalid VM.");
        std::lock_guard lock(api->m_documentLock);
        api->m_clearDocuments = true;
        api->m_pending.clear();
        return 0;
    }

    static SQInteger CaptureMise(HSQUIRRELVM v) {
        HSQOBJECT table;
        sq_resetobject(&table);
        // With a wrong number of arguments the handle stays reset, and the missing player below
        // raises the error.
        if (Args(v) == 1) sq_getstackobj(v, 2, &table);
        Player* player = Args(v) == 1 ? PlayerOfTable(v, table) : nullptr;
        if (!player) return sq_throwerror(v, "Faild to capture mise. Invalid arguments.");
        ScriptAPI* root = Root(v);
        ScriptAPI* caller = Caller(v);
        if (!root || !caller || !root->BelongsTo(v) || !caller->BelongsTo(v))
            return sq_throwerror(v, "Faild to capture mise.");
        std::lock_guard lock(root->m_documentLock);
        // The document may not have become active yet, so both lists are searched. Only the owner
        // changes; the holder keeps its place, and therefore its drawing order.
        for (HolderList* list : {&root->m_active, &root->m_pending})
            for (const std::shared_ptr<MiseHolder>& holder : *list)
                if (holder->player.get() == player) holder->owner = caller;
        return 0;
    }

    static SQInteger SetFocus(HSQUIRRELVM v) {
        if (Args(v) != 1) return sq_throwerror(v, "Invalid arguments.");
        ScriptAPI* api = Caller(v);
        if (!api || !api->BelongsTo(v))
            return sq_throwerror(v, "Faild to libmise::SetFocus. Invalid VM.");
        if (sq_gettype(v, 2) != OT_TABLE)
            return sq_throwerror(v, "Faild to libmise::SetFocus. Invalid args.");
        HSQOBJECT table;
        sq_getstackobj(v, 2, &table);
        // A table without a player leaves the old focus in place and raises no error. The slot
        // belongs to the caller's table, so each environment has a focus of its own.
        if (PlayerOfTable(v, table) && !api->m_table.IsNull())
            api->m_table.SetValue("focus", Sqrat::Object(table, v));
        return 0;
    }

    // One native for each menu event, with the Player method and both error texts fixed at compile
    // time. The texts must be named arrays, because string literals cannot be template arguments.
    template <int (Player::*Event)(), const char* InvalidVM, const char* InvalidEnv>
    static SQInteger ItemEvent(HSQUIRRELVM v) {
        ScriptAPI* api = Caller(v);
        if (!api || !api->BelongsTo(v)) return sq_throwerror(v, InvalidVM);
        if (api->m_table.IsNull() || !SameVM(api->m_table.GetVM(), v))
            return sq_throwerror(v, InvalidEnv);
        Sqrat::Object focus = api->m_table.GetSlot("focus");
        // Without a focus the slot holds null, PlayerOfTable answers null and the event is dropped
        // quietly.
        if (Player* player = PlayerOfTable(v, focus.GetObject())) (player->*Event)();
        return 0;
    }

    static SQInteger LoadPlugin(HSQUIRRELVM v) {
        if (Args(v) != 1) return sq_throwerror(v, "Faild to load plugin. Invalid arguments.");
        const SQChar* name = "";
        if (SQ_FAILED(sq_getstring(v, 2, &name))) name = "";
        const std::string failed = std::string("Faild to load plugin. [") + name + "]";
        ScriptAPI* api = Caller(v);
        if (!api || !api->BelongsTo(v)) return sq_throwerror(v, failed.c_str());
        std::lock_guard lock(api->m_pluginLock);
        auto plugin = std::make_shared<ScriptExtendPlugin>();
        // Only the folders the shell named, which the root instance holds (environments load
        // from the same ones): a bare name would send the loader searching the system's
        // library path.
        const ScriptAPI* root = Root(v);
        const std::vector<std::string>& folders =
            root && root->BelongsTo(v) ? root->pluginFolders : api->pluginFolders;
        bool loaded = false;
        for (const std::string& folder : folders) {
            // The folders are tried in their order and the first that loads wins. An empty path
            // means the folder gives no candidate for this name.
            const std::string path = ScriptExtendPlugin::PathFor(folder, name);
            if (!path.empty() && plugin->Load(v, path, api)) {
                loaded = true;
                break;
            }
        }
        if (!loaded) return sq_throwerror(v, failed.c_str());
        // The plug-in now has two holders, this list and the PluginHolder that the returned table
        // carries.
        api->m_plugins.push_back(plugin);

        auto* holder = new PluginHolder{plugin};
        // Lets the plug-in follow the script's holder, so that DropUnwantedPlugins can tell when
        // the table was let go.
        plugin->Watch(holder->life);
        using HolderClass = Sqrat::Class<PluginHolder, Sqrat::NoConstructor<PluginHolder>>;
        // The class has to be registered before an instance of it can be pushed below.
        HolderClass(v, "Mise::ScriptAPI::PluginHolder");
        Sqrat::Table table(v);
        sq_pushobject(v, table.GetObject());
        sq_pushstring(v, "instance", -1);
        Sqrat::ClassType<PluginHolder>::PushNewInstance(v);
        // The instance was pushed without a native object. This attaches the holder, and the
        // release hook on the next line frees it when the script's instance goes.
        sq_setinstanceup(v, -1, holder);
        sq_setreleasehook(v, -1, Sqrat::ClassType<PluginHolder>::Info().release);
        // Stores the instance and pops it with its key, which leaves the new table on top as the
        // return value.
        sq_newslot(v, -3, SQFalse);
        return 1;
    }

    static SQInteger ClearPlugin(HSQUIRRELVM v) {
        ScriptAPI* api = Caller(v);
        if (!api || !api->BelongsTo(v))
            return sq_throwerror(v, "Faild to libmise::ClearPlugin. Invalid VM.");
        std::lock_guard lock(api->m_pluginLock);
        // Only sets a mark. UpdatePlugins does the unloading between plug-in calls, so a plug-in
        // that reaches this from its own frame is not unloaded under its running code.
        api->m_clearPlugins = true;
        return 0;
    }

    static SQInteger EnableSuspend(HSQUIRRELVM v) {
        if (Args(v) != 1) return sq_throwerror(v, "Invalid arguments.");
        SQBool enable = SQFalse;
        // The type is tested first, so only a real bool is accepted; an integer such as 1 raises
        // the error.
        if (sq_gettype(v, 2) != OT_BOOL || SQ_FAILED(sq_getbool(v, 2, &enable)))
            return sq_throwerror(v, "Faild to libmise::EnableSuspend. Invalid args.");
        // The switch is static in Player and so holds for all documents, not only those of the
        // calling table.
        Player::EnableSuspend(enable != SQFalse);
        return 0;
    }
};

namespace {
// Makes the named arrays that ItemEvent takes as template arguments: OnOK gives kOnOKVM and
// kOnOKEnv.
#define KST_EVENT_TEXTS(name)                                                                       \
    const char k##name##VM[] = "Faild to libmise::" #name ". Invalid VM.";                         \
    const char k##name##Env[] = "Faild to libmise::" #name ". Invalid env.";
KST_EVENT_TEXTS(OnNextItem)
KST_EVENT_TEXTS(OnPrevItem)
KST_EVENT_TEXTS(OnOK)
KST_EVENT_TEXTS(OnCancel)
KST_EVENT_TEXTS(OnNextPage)
KST_EVENT_TEXTS(OnPrevPage)
#undef KST_EVENT_TEXTS
} // namespace

// One instance for the whole process, made at the first call. Environments are separate objects
// and do not come from here.
ScriptAPI& ScriptAPI::Instance() {
    static ScriptAPI instance;
    return instance;
}

ScriptAPI::~ScriptAPI() {
    // Does nothing when the instance was already released, which is why ClearPlugins follows:
    // Release leaves plug-ins in the list with their library still loaded.
    Close();
    // Plug-ins hold this instance until their release: they go while it is still whole.
    ClearPlugins();
    Unlink();
    // A VM closed without Release took the table with it; an environment's table owns us.
    m_table.GetVM() = nullptr;
    sq_resetobject(&m_table.GetObject());
}

// With useEnvironment, the table in slot 1 is asked first. Without it, or when that table names no
// instance, the service decides. Environments register under the same type, but after the root, as
// CreateEnv needs a bound root.
ScriptAPI* ScriptAPI::FromEnv(HSQUIRRELVM v, bool useEnvironment) {
    if (!v) return nullptr;
    if (useEnvironment && sq_gettop(v) >= 1)
        if (ScriptAPI* api = InstanceOfTable(v, 1)) return api;
    return static_cast<ScriptAPI*>(Sqrat::FindService(v, typeid(ScriptAPI)));
}

bool ScriptAPI::BelongsTo(HSQUIRRELVM v) const {
    // False before Bind and again after Release or Close, so the natives refuse to work on an
    // instance without a VM.
    return vm && SameVM(vm, v);
}

bool ScriptAPI::Bind(Sqrat::Table table) {
    // Documents are read through this API: their classes must be known by class id first.
    RegisterModelBinders();
    RegisterLayoutBinders();
    // Binding again first drops the searches and plug-ins of the earlier binding, then takes the
    // service node out of its list; the node is a member and is reused below.
    if (vm) Close();
    Unlink();
    m_table = std::move(table);
    vm = m_table.GetVM();
    // A table without a VM leaves the instance unbound and still counts as success.
    if (!vm) return true;
    m_node.object = this;
    m_node.type = &typeid(ScriptAPI);
    Sqrat::AppendService(vm, &m_node);
    // Kept apart from vm because Close sets vm to null, while Unlink still needs to know where the
    // node hangs.
    m_linkedVM = vm;

    m_table.SetValue("focus", Sqrat::Object(),
                     "the document SetFocus chose (its table); null before");
    // A native, its name and its description.
    struct Function {
        const char* name;
        SQFUNCTION function;
        const char* text;
    };
    // Each row gives the name scripts call, the native and the description shown for it. A new
    // function needs only a new row: the loop below registers it and the bind script gives it its
    // environment.
    const Function functions[] = {
        {"CreateEnv", &Natives::CreateEnv,
         "() -> table: a new libmise table of its own, whose Update runs only the documents it "
         "loaded or captured"},
        {"Update", &Natives::Update,
         "() runs one update of the documents this table owns (the root table's also makes newly "
         "loaded ones current)"},
        {"LoadMise", &Natives::LoadMise,
         "(path [, deferred]) -> table: loads a document of the packages and runs its script; its "
         "table holds pl (the Mise::Player), and its layers and resources once pl.BeginStage has "
         "staged it; deferred loads its pictures later; a missing or unreadable file raises "
         "\"Faild to load mise. [path]\""},
        {"ClearMise", &Natives::ClearMise, "() lets every document go"},
        {"CaptureMise", &Natives::CaptureMise,
         "(document) this table's Update runs the document from now on"},
        {"SetFocus", &Natives::SetFocus,
         "(document) the document whose focused layer the menu events reach"},
        {"OnNextItem", &Natives::ItemEvent<&Player::OnNextItem, kOnNextItemVM, kOnNextItemEnv>,
         "() calls OnNextItem of the focus document's focused layer's script"},
        {"OnPrevItem", &Natives::ItemEvent<&Player::OnPrevItem, kOnPrevItemVM, kOnPrevItemEnv>,
         "() calls OnPrevItem of the focused layer's script"},
        {"OnOK", &Natives::ItemEvent<&Player::OnOK, kOnOKVM, kOnOKEnv>,
         "() calls OnOK of the focused layer's script"},
        {"OnCancel", &Natives::ItemEvent<&Player::OnCancel, kOnCancelVM, kOnCancelEnv>,
         "() calls OnCancel of the focused layer's script"},
        {"OnNextPage", &Natives::ItemEvent<&Player::OnNextPage, kOnNextPageVM, kOnNextPageEnv>,
         "() calls OnNextPage of the focused layer's script"},
        {"OnPrevPage", &Natives::ItemEvent<&Player::OnPrevPage, kOnPrevPageVM, kOnPrevPageEnv>,
         "() calls OnPrevPage of the focused layer's script"},
        {"LoadPlugin", &Natives::LoadPlugin,
         "(name) -> table: loads data/plugin/NAME.so beside the program (for every environment); "
         "the table's instance slot keeps it loaded"},
        {"ClearPlugin", &Natives::ClearPlugin, "() unloads every plug-in at the next update"},
        {"SetDefaultFontName", &ScriptUtility::SetDefaultFontName,
         "(face) the font face text layers use when they ask for the default"},
        {"LoadFont", &ScriptUtility::LoadFont,
         "(path) makes a TrueType or OpenType font file of the packages available by its face "
         "name; raises \"Can't open file [path]\" when the file cannot be opened and \"Can't load "
         "font file [path]\" when it holds no font"},
        {"EnableSuspend", &Natives::EnableSuspend,
         "(enable) whether Mise::Player Suspend and Resume do anything"},
        {"StrSplit", &ScriptUtility::StrSplit,
         "(text, start, count) -> string: count characters of the CP932 text from character start"},
        {"StrLen", &ScriptUtility::StrLen,
         "(text) -> integer: the characters of the CP932 text (a double-byte character counts "
         "one)"},
        {"StrBytes", &ScriptUtility::StrBytes, "(text) -> integer: the bytes of the text"},
        {"IsValidFileName", &ScriptUtility::IsValidFileName,
         "(text) -> bool: no control character and none of \\ / : * ? \" < > |"},
        {"StrTrim", &ScriptUtility::StrTrim,
         "(text) -> string: the text without blanks, tabs and line breaks at either end"},
        {"Echo", &ScriptUtility::Echo,
         "(text [, colour]) writes the text to standard output as it is, adding no line break "
         "(end it with \"\\n\"), on a terminal in colour 0 to 13; a value that is not a string "
         "writes nothing and raises no error (Echo(n + \"\\n\") writes a number); print writes "
         "nothing"},
        {"SetLogLevel", &ScriptUtility::SetLogLevel,
         "(level) the messages written: 0 none, 1 Crit only, up to 6 everything; 5 at start, so "
         "Trace writes nothing until SetLogLevel(6)"},
        {"Crit", &ScriptUtility::Crit,
         "(text) writes a critical message (level 1) to standard output as it is, like Echo "
         "adding no line break"},
        {"Error", &ScriptUtility::Error, "(text) writes an error message (level 2), as Crit does"},
        {"Warn", &ScriptUtility::Warn, "(text) writes a warning (level 3), as Crit does"},
        {"Info", &ScriptUtility::Info, "(text) writes a message (level 4), as Crit does"},
        {"Notice", &ScriptUtility::Notice, "(text) writes a notice (level 5), as Crit does"},
        {"Trace", &ScriptUtility::Trace, "(text) writes a trace message (level 6), as Crit does"},
        {"FindFirstFile", &ScriptUtility::FindFirstFile,
         "(pattern) -> integer: starts a search for files matching the wildcard pattern "
         "(folder/*.txt); a search id, or null when nothing matches"},
        {"FindNextFile", &ScriptUtility::FindNextFile,
         "(search) -> bool: steps to the next file; false at the end"},
        {"FindClose", &ScriptUtility::FindClose, "(search) -> bool: ends the search"},
        {"GetFindFileName", &ScriptUtility::GetFindFileName,
         "(search) -> string: the name of the search's current file; null for no search"},
        {"GetFileAttributes", &ScriptUtility::GetFileAttributes,
         "(path) -> integer: 0x10 a folder, 0x20 a file, plus 0x01 when read only; -1 when it does "
         "not "
         "exist"},
        {"GetFileIdentity", &ScriptUtility::GetFileIdentity,
         "(path) -> string: which file the path reaches, to tell whether two paths reach one "
         "file however they are spelt (links, hard links, `..`, and the case of its letters "
         "where the folder ignores it): equal strings for one file, for a name not there yet "
         "where it would be made; null when its folder is not there or the disk takes no such "
         "name"},
        {"ShortenFile", &ScriptUtility::ShortenFile,
         "(file, length: integer) -> bool: takes back what a file opened for writing holds past "
         "length (a line the disk took only in part): what it still held unwritten goes, the "
         "file is cut to length and writing goes on from there; false, changing nothing, for a "
         "length past the file's end or a file not open for writing"},
        {"HoldFile", &ScriptUtility::HoldFile,
         "(file) -> bool: holds the file a stream is open on for that stream alone, until it is "
         "closed or the game ends, so that another stream or another game asking to hold it is "
         "refused (streams that do not ask still read and write it): true when held, false while "
         "another holds it; null, holding nothing, where the file system keeps no holds"},
        {"WriteFailure", &ScriptUtility::WriteFailure,
         "(target [, whole: bool]) -> string: why the game cannot write a file, as the system or "
         "the game folder's rule says it (\"Permission denied\", \"outside the game folder\"); "
         "null where it can. target a path: why a write of that file fails now, tried as a save "
         "replaces it (whole true, the default: a sticky folder keeps another user's file from "
         "it) or as file() writes it in place (whole false), without making, emptying or "
         "removing any file. target a file: why its last write, flush or close did not get its "
         "bytes to the file"},
        {"CreateDirectory", &ScriptUtility::CreateDirectory,
         "(path) -> integer: 1 when a folder was made inside the game folder, else 0"},
        {"DeleteFile", &ScriptUtility::DeleteFile,
         "(path [, recycle]) -> integer: moves the file of the game folder to the user's trash, "
         "made when missing (recycle false: deletes it); 1 when done, else 0 and nothing changed"},
        {"GetFileSize", &ScriptUtility::GetFileSize,
         "(path) -> integer: the size of a file of the packages or the disk; null when it cannot "
         "be "
         "opened"},
        {"GetYear", &ScriptUtility::GetYear, "() -> integer: the local year"},
        {"GetMonth", &ScriptUtility::GetMonth, "() -> integer: the local month, 1 to 12"},
        {"GetDay", &ScriptUtility::GetDay, "() -> integer: the day of the month"},
        {"GetHour", &ScriptUtility::GetHour, "() -> integer: the hour, 0 to 23"},
        {"GetMinute", &ScriptUtility::GetMinute, "() -> integer: the minute"},
        {"GetSecond", &ScriptUtility::GetSecond, "() -> integer: the second"},
        {"timeGetTime", &ScriptUtility::TimeGetTime,
         "() -> integer: a millisecond clock (it wraps)"},
        {"Sleep", &ScriptUtility::Sleep, "(milliseconds) blocks the game thread for that long"},
        {"GetAsyncKeyState", &ScriptUtility::GetAsyncKeyState,
         "(key) -> integer: -32768 while the key of that Windows virtual-key code is down, else 0"},
        {"GetUserName", &ScriptUtility::GetUserName, "() -> string: the user's login name"},
        {"ExitApp", &ScriptUtility::ExitApp, "() ends the program through its normal shut-down"},
        {"CloseAppWindow", &ScriptUtility::CloseAppWindow, "() minimises the game window"},
        {"MessageBox", &ScriptUtility::MessageBox, "(text) shows the text in a message box"},
        {"Execute", &ScriptUtility::Execute,
         "(target) opens a file, folder or address with the desktop's program for it"},
        {"SetCursor", &ScriptUtility::SetCursor,
         "(id) hides the mouse pointer over the window for 0, else shows it in the shape of that "
         "Windows system cursor id (32512 arrow, 32513 I-beam, 32514 wait, 32515 cross, "
         "32642-32646 sizes, 32648 no, 32649 hand, 32650 arrow and wait), the arrow for others"},
    };
    StringArray2D::Register(vm, m_table.GetObject());
    const SQInteger top = sq_gettop(vm);
    for (const auto& [name, function, text] : functions) {
        sq_pushobject(vm, m_table.GetObject());
        sq_pushstring(vm, name, -1);
        sq_newclosure(vm, function, 0);
        sq_setnativeclosurename(vm, -1, name);
        // Takes the key and the closure off the stack but leaves the table, which the settop after
        // it removes; without that, the stack would grow by one for each function.
        sq_newslot(vm, -3, SQFalse);
        sq_settop(vm, top);
        Sqrat::Describe(m_table.GetObject(), name, text);
    }
    // Must come after the loop, since it wraps only the functions already in the table. One added
    // later would run with whatever `this` its call supplies.
    RunWithThis(m_table, kBindEnvScript, "Mise::ScriptAPI");
    return true;
}

bool ScriptAPI::BindNamed(HSQUIRRELVM v, const char* name) {
    if (!v || !name || !*name) return false;
    Sqrat::RootTable root(v);
    Sqrat::Object slot = root.GetSlot(name);
    // An existing table is extended and keeps its other slots; a missing slot or a value of
    // another type is replaced by a new table.
    if (slot.GetType() != OT_TABLE) {
        slot = Sqrat::Table(v);
        root.Bind(name, slot);
    }
    return Bind(Sqrat::Table(slot));
}

Sqrat::Table ScriptAPI::CreateEnv() {
    Sqrat::Table env(vm);
    auto instance = std::make_shared<ScriptAPI>();
    // The natives are bound to the table itself, so they find the instance slot although it is
    // added only further down.
    instance->Bind(env);
    m_children.push_back(instance);
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, env.GetObject());
    sq_pushstring(vm, kInstanceSlot, -1);
    // Squirrel treats the block as raw memory and runs no destructor on it. So it holds only a
    // pointer, and the release hook deletes the shared pointer behind it.
    auto** data = static_cast<std::shared_ptr<ScriptAPI>**>(
        sq_newuserdata(vm, sizeof(std::shared_ptr<ScriptAPI>*)));
    *data = new std::shared_ptr<ScriptAPI>(instance);
    // Set only after the pointer was written, because the hook deletes whatever the block
    // contains.
    sq_setreleasehook(vm, -1, &ReleaseEnvironment);
    sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
    // The table owns the instance through that slot: the instance's own hold would be a cycle
    // that keeps both forever.
    instance->m_table.Release();
    // After the release above, the handle is filled in by hand without adding a reference. It
    // works like the normal member but does not keep the table alive.
    instance->m_table.GetVM() = vm;
    instance->m_table.GetObject() = env.GetObject();
    // Tells DropTable that this handle owns no reference and must not release one.
    instance->m_tableHeldByScript = true;
    return env;
}

// One frame: plug-ins first, then the documents this instance owns, then a requested clear, then
// newly loaded documents become active, and last the unused plug-ins and documents go. A document
// made active here gets its first update in the next call.
int ScriptAPI::Update() {
    std::lock_guard api(m_apiLock);
    ScriptAPI* root = vm ? FromEnv(vm, false) : nullptr;
    if (!root) root = this;

    UpdatePlugins();

    // LoadMise keeps documents in the root's list, so an environment walks that list too and picks
    // out its own by owner.
    HolderList& active = root->m_active;
    for (std::size_t i = 0; i < active.size(); ++i) {
        // A copy, not a reference: the script may clear the list during its update, and the
        // document has to live until its player returns.
        std::shared_ptr<MiseHolder> holder = active[i];
        if (holder->owner != this || !holder->player) continue;
        const std::size_t before = active.size();
        holder->player->Update();
        if (m_clearDocuments) {
            ClearDocuments(*root);
            break;
        }
        // A changed size means the script altered the list, so the index can no longer be relied
        // on. The documents not reached wait for the next call.
        if (active.size() != before) break;
    }
    // Catches a clear that was asked for outside the loop, for instance by a plug-in or before
    // this call. After the clear inside the loop, the mark is already down.
    if (m_clearDocuments) ClearDocuments(*root);

    // Only the root promotes documents, so one that an environment loaded waits for the root's
    // next Update before its owner can advance it.
    if (root == this) {
        std::lock_guard lock(m_documentLock);
        for (std::shared_ptr<MiseHolder>& holder : m_pending) m_active.push_back(std::move(holder));
        m_pending.clear();
    }

    // Plug-ins whose table scripts let go of are released and unloaded.
    DropUnwantedPlugins();

    // Holders go outside the lock: a player's going runs its scripts' clean-up.
    HolderList dropped;
    {
        std::lock_guard lock(m_documentLock);
        // The kept holders close up in place, in their order: a frame that drops nothing
        // allocates nothing.
        std::size_t kept = 0;
        // With A, B and C where B is dropped: A stays at 0, C moves from 2 to 1, and kept ends at
        // 2, the new size. The index test avoids moving a holder onto itself.
        for (std::size_t i = 0; i < m_active.size(); ++i) {
            std::shared_ptr<MiseHolder>& holder = m_active[i];
            // A document goes once its player counts no added objects, that is, when scripts no
            // longer hold its table. A holder without a player is kept.
            if (holder->player && holder->player->GetAddedObjectCount() == 0)
                dropped.push_back(std::move(holder));
            else if (kept++ != i)
                m_active[kept - 1] = std::move(holder);
        }
        m_active.resize(kept);
    }
    return 0;
}

// The lock is taken for picking a plug-in and again for checking the list, but not while the
// plug-in runs, so its frame may itself call functions that take the lock.
void ScriptAPI::UpdatePlugins() {
    for (std::size_t i = 0;; ++i) {
        std::shared_ptr<ScriptExtendPlugin> plugin;
        std::size_t before = 0;
        {
            // A plug-in cleared before its turn is not updated again.
            std::lock_guard lock(m_pluginLock);
            if (m_clearPlugins || i >= m_plugins.size()) break;
            // The copy keeps the library loaded during the frame even if the list lets the plug-in
            // go meanwhile.
            plugin = m_plugins[i];
            before = m_plugins.size();
        }
        plugin->UpdateFrame();
        std::lock_guard lock(m_pluginLock);
        if (m_clearPlugins || m_plugins.size() != before) break;
    }
    // The unloading waits until here, when no frame started by the loop is still running.
    if (m_clearPlugins) ClearPlugins();
}

void ScriptAPI::DropUnwantedPlugins() {
    // Declared before the lock on purpose: locals go in reverse order, so the lock is free again
    // when the plug-ins are destroyed. Swapping the two lines would run their release under the
    // lock.
    std::vector<std::shared_ptr<ScriptExtendPlugin>> dropped;
    std::lock_guard lock(m_pluginLock);
    std::erase_if(m_plugins, [&](std::shared_ptr<ScriptExtendPlugin>& plugin) {
        if (plugin->IsWanted()) return false;
        dropped.push_back(std::move(plugin));
        return true;
    });
}

void ScriptAPI::ClearPlugins() {
    std::vector<std::shared_ptr<ScriptExtendPlugin>> dropped;
    std::lock_guard lock(m_pluginLock);
    // The swap empties the list in one step, and the plug-ins are destroyed after the lock is
    // released, as in DropUnwantedPlugins.
    dropped.swap(m_plugins);
    m_clearPlugins = false;
}

std::vector<std::shared_ptr<ScriptExtendPlugin>> ScriptAPI::ActivePlugins() const {
    std::lock_guard lock(m_pluginLock);
    // A snapshot: the caller can walk it without the lock, and the plug-ins in it stay loaded for
    // as long as it lives.
    return m_plugins;
}

// Lets go the root's active and pending documents whoever owns them, so a clear asked for by one
// environment also ends the documents of the others.
void ScriptAPI::ClearDocuments(ScriptAPI& root) {
    HolderList active, pending;
    {
        // When the root clears itself, both guards take the same lock, so its type has to allow
        // one thread to hold it twice.
        std::lock_guard lock(m_documentLock);
        std::lock_guard rootLock(root.m_documentLock);
        active.swap(root.m_active);
        pending.swap(root.m_pending);
        m_clearDocuments = false;
    }
}

int ScriptAPI::PrepareDraw() {
    std::lock_guard api(m_apiLock);
    // Walks this instance's own list. LoadMise fills the root's, so drawing the root covers the
    // documents of the environments as well.
    for (const std::shared_ptr<MiseHolder>& holder : m_active)
        if (holder->player) holder->player->PrepareDraw();
    return 0;
}

int ScriptAPI::Draw(float x, float y) {
    std::lock_guard api(m_apiLock);
    // The list keeps the order in which documents became active, so later ones are drawn after
    // earlier ones.
    for (const std::shared_ptr<MiseHolder>& holder : m_active)
        if (holder->player) holder->player->Draw(x, y);
    return 0;
}

int ScriptAPI::AddPending(std::shared_ptr<MiseHolder> holder) {
    std::lock_guard lock(m_documentLock);
    // The owner is not set here. Update skips a holder whose owner is another instance or null, so
    // the caller must set it for the document to advance.
    m_pending.push_back(std::move(holder));
    return 0;
}

int ScriptAPI::GetValue(const char* name, int* value) {
    // On both failures the target of value is left untouched, so a caller can preset a default.
    if (!name || !value) return E_FAIL;
    const auto found = m_values.find(name);
    if (found == m_values.end()) return E_FAIL;
    *value = found->second;
    return 0;
}

int ScriptAPI::SetValue(const char* name, int value) {
    if (!name) return E_FAIL;
    m_values[name] = value;
    return 0;
}

std::vector<std::weak_ptr<MiseHolder>> ScriptAPI::ActiveDocuments() const {
    std::lock_guard lock(m_documentLock);
    // Weak pointers, so that a caller who keeps the list does not keep documents alive; each must
    // be locked before use.
    return {m_active.begin(), m_active.end()};
}

std::size_t ScriptAPI::PendingCount() const {
    std::lock_guard lock(m_documentLock);
    return m_pending.size();
}

// Shuts the instance down while the VM is open: table contents, environments, documents, plug-in
// instances, service link and table, in that order. vm becomes null last, as the steps before it
// still need the VM, and a second call returns at once.
void ScriptAPI::Release() {
    if (!vm) return;
    if (!m_table.IsNull()) RunWithThis(m_table, "clear();", "Mise::ScriptAPI");
    // The locked pointer must last through the child's Release: clearing the child's table frees
    // the userdata that owns the child, which would otherwise destroy it in the middle of the
    // call.
    for (const std::weak_ptr<ScriptAPI>& weak : m_children)
        if (std::shared_ptr<ScriptAPI> child = weak.lock()) child->Release();
    m_children.clear();
    HolderList active, pending;
    {
        std::lock_guard lock(m_documentLock);
        active.swap(m_active);
        pending.swap(m_pending);
        m_clearDocuments = false;
    }
    // Destroyed here, after the lock is released and before the VM is given up, because a player's
    // going still runs script clean-up.
    active.clear();
    pending.clear();
    {
        // Released now while the VM is open; they stay loaded until they are dropped.
        std::lock_guard lock(m_pluginLock);
        for (const std::shared_ptr<ScriptExtendPlugin>& plugin : m_plugins)
            plugin->ReleaseInstance();
    }
    Unlink();
    DropTable();
    vm = nullptr;
}

// The shorter way out, without running any script: searches and plug-ins go, while the table
// handle, the document lists and the service link stay. Callers that need the link gone call
// Unlink afterwards.
void ScriptAPI::Close() {
    if (!vm) return;
    m_searches.clear();
    ClearPlugins();
    vm = nullptr;
}

void ScriptAPI::SetLogLevel(int level) {
    // Keeps the level within -1 to 6: 9 becomes 6 and -5 becomes -1.
    m_logLevel = level < -1 ? -1 : level > 6 ? 6 : level;
}

int ScriptAPI::AddSearch(std::unique_ptr<FileSearch> search) {
    // The counter only rises, so a closed search's id is not handed to the next one, and a script
    // holding an old id does not reach a foreign search.
    m_searches[++m_lastSearch] = std::move(search);
    return m_lastSearch;
}

// The search is borrowed and stays valid until CloseSearch or Close; an unknown id answers null.
FileSearch* ScriptAPI::GetSearch(int id) {
    const auto found = m_searches.find(id);
    return found == m_searches.end() ? nullptr : found->second.get();
}

bool ScriptAPI::CloseSearch(int id) {
    // True only when there was something to erase, so closing the same id twice answers false the
    // second time.
    return m_searches.erase(id) != 0;
}

void ScriptAPI::DropTable() {
    if (m_tableHeldByScript) {
        // An environment's handle never added a reference, so it is only blanked. Releasing it
        // would take away a reference that belongs to a script.
        m_table.GetVM() = nullptr;
        sq_resetobject(&m_table.GetObject());
        m_tableHeldByScript = false;
    } else {
        m_table.Release();
    }
}

// Safe to repeat, as the remembered VM is cleared. It has to run before the instance goes, because
// the service list points at a node inside it.
void ScriptAPI::Unlink() {
    if (m_linkedVM) Sqrat::RemoveService(m_linkedVM, this, typeid(ScriptAPI));
    m_linkedVM = nullptr;
}

} // namespace Mise
