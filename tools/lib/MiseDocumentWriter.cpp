/*
 * Turns a line-based description into a Mise document, its bytes or a file; each of these three
 * entry points builds on the one before. A Builder reads the text line by line and remembers the
 * current layer, key frame, time line and resource, so a statement acts on what earlier ones made
 * and their order matters. Properties are set through the model's binders. A bad statement throws
 * Fault, which Build prefixes with a line number and BuildMiseDocument turns into the error text.
 * Links between layers are checked only after the last line.
 */
#include "tools/lib/MiseDocumentWriter.h"

#include "mise/binder/BinderRegistry.h"
#include "mise/binder/IPropertyBinder.h"
#include "mise/io/MemoryWriter.h"
#include "mise/model/KeyFrame.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "mise/model/Resource.h"
#include "mise/model/Script.h"
#include "mise/model/TimeLine.h"
#include "mise/resource/ImageResource.h"
#include "mise/resource/MiseFileResource.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/ToolOutput.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace Tools {

// Nothing ties this text to the parser: a change to Builder::Statement has to be repeated here by
// hand.
const char* const MiseDocumentFormat = R"(
One statement a line; '#' at the start of a line makes a comment, blank lines are skipped.
PROPS are KEY=VALUE words: KEY a stored property of the object, VALUE in the binders' text
form (decimal numbers, bools 0 or 1, strings as they stand). A value holding blanks is written
in double quotes: KEY="two words" (a value cannot hold a double quote).
  document PROPS            the document's properties; its script follows when one is given
  layer PROPS               a new layer, in file order (parents are named by parentID)
  key PROPS                 a new key frame of the current layer
  layout CLASS PROPS        the layout of the current key frame, of the class registered as CLASS
  timeline PROPS            a new time line of the current layer
  entry FIRST SECOND        a pair of the current time line
  resource CLASS PROPS      a new resource of the class registered as CLASS; a picture
                            resource whose PROPS give src_width or src_height stores its source
                            size as given, else its source follows its image
  nested PROPS              the descriptor of the current resource, a nested document's
                            (stFilePath, the file without extension, and stFileExt)
  script PROPS              the source of the current layer's script (the document's before the
                            first layer and after a document statement): every following line
                            up to a line "end", each with its line break

A layer's resourceID (-1, none, unless given) must be the resourceID of one of the document's
resources, which may be listed before or after the layer. Its parentID (-1, no parent, unless
given) must be the layerID of another layer of the document, listed before or after it, and no
layer may hang from itself through its parents.
)";

namespace {

// Carries a complaint about the description up to BuildMiseDocument, the one place that turns it
// into an error string. Exceptions of other types pass through both catch clauses.
struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The words of a line: blank-separated, a double-quoted part of a word taken with its blanks.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        // The carriage return counts as a blank, so lines that end in CR LF read the same as lines
        // that end in LF.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size()) break;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            // A quote may open anywhere in a word, and the word goes on after it closes: KEY="a
            // b"c becomes the one word KEY=a bc. The quotes themselves are dropped.
            if (line[i] == '"') {
                const std::size_t close = line.find('"', i + 1);
                if (close == std::string_view::npos) throw Fault("a quote is not closed");
                word.append(line.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Sets the KEY=VALUE words from `first` on through the object's binder.
void SetProperties(Mise::IPropertyBinder& binder, Mise::ISerializable* object,
                   const std::vector<std::string>& words, std::size_t first) {
    for (std::size_t i = first; i < words.size(); ++i) {
        // Splits at the first '=' only, so a=b=c sets a to "b=c". An empty value is passed on to
        // the binder; an empty key is refused.
        const std::size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0) throw Fault("not KEY=VALUE: " + words[i]);
        const std::string key = words[i].substr(0, eq);
        if (!binder.FromString(object, key, words[i].substr(eq + 1)))
            throw Fault(binder.GetName() + " has no property " + key + " taking " +
                        words[i].substr(eq + 1));
    }
}

std::uint32_t Number(const std::string& text) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8.
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoull takes a minus sign and wraps the value round, so the sign is refused by itself. A
    // partly read text such as "12x" fails because used is 2 and the length 3. For an empty text
    // used is 0, which ends the test before text[0] is looked at.
    if (used == 0 || used != text.size() || value > UINT32_MAX || text[0] == '-')
        throw Fault("not a u32: " + text);
    return std::uint32_t(value);
}

// Makes one document: Build moves m_doc out at the end, so a Builder serves a single call. The
// current objects are plain pointers to heap objects the document holds, so they stay good while
// its lists grow.
class Builder {
public:
    explicit Builder(LayerLinks links)
        : m_links(links), m_doc(std::make_unique<Mise::MiseData>()) {}

    std::unique_ptr<Mise::MiseData> Build(std::string_view text) {
        try {
            while (!text.empty()) {
                const std::size_t end = text.find('\n');
                const std::string_view line = text.substr(0, end);
                // The last line may lack its line break; the text is then emptied, which ends the
                // loop.
                text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
                ++m_lineNumber;
                // Tested before the line is split into words, so '#', quotes and blank lines
                // inside a script stay part of its source.
                if (m_script) {
                    ScriptLine(line);
                    continue;
                }
                const std::vector<std::string> words = Words(line);
                if (words.empty() || words[0][0] == '#') continue;
                Statement(words);
            }
            if (m_script) throw Fault("a script has no line \"end\"");
            // The checks need every layer and resource to be known, so they cannot run while
            // statements are still being read.
            if (m_links == LayerLinks::Checked) {
                CheckLayerResources();
                CheckLayerParents();
            }
        } catch (const Fault& fault) {
            // The number is that of the line being read, except for the link checks, which first
            // set m_lineNumber back to the line of the layer they refuse.
            throw Fault("line " + std::to_string(m_lineNumber) + ": " + fault.what());
        }
        // A member is not moved implicitly on return, and a unique_ptr cannot be copied.
        return std::move(m_doc);
    }

private:
    void Statement(const std::vector<std::string>& w) {
        const std::string& op = w[0];
        if (op == "document") {
            SetProperties(Mise::MiseData::StaticBinder(), m_doc.get(), w, 1);
            // Without a current layer a following script goes to the document again. The key frame
            // and time line belonged to that layer, so they are cleared with it; the current
            // resource stays.
            m_layer = nullptr;
            m_key = nullptr;
            m_line = nullptr;
        } else if (op == "layer") {
            Mise::LayerPtr layer = Mise::Layer::Create();
            if (!layer) throw Fault("no layer can be made");
            m_doc->layers.push_back(layer);
            m_layer = layer.get();
            m_key = nullptr;
            m_line = nullptr;
            // One entry for each layer pushed, so m_layerLines[i] is the line of m_doc->layers[i],
            // which the link checks rely on.
            m_layerLines.push_back(m_lineNumber);
            SetProperties(Mise::Layer::StaticBinder(), m_layer, w, 1);
        } else if (op == "key") {
            auto key = std::make_unique<Mise::KeyFrame>();
            // Taken before the move below empties the unique_ptr. Layer() refuses a key frame that
            // has no layer to go to.
            m_key = key.get();
            Layer().keyFrames.push_back(std::move(key));
            SetProperties(Mise::KeyFrame::StaticBinder(), m_key, w, 1);
        } else if (op == "layout") {
            Need(w, 2, "layout CLASS PROPS");
            if (!m_key) throw Fault("a layout needs a key frame");
            Mise::LayoutPtr layout = Mise::CreateLayoutByName(w[1]);
            if (!layout) throw Fault("no layout class is registered as " + w[1]);
            // A second layout statement for the same key frame replaces the first. m_layer cannot
            // be null here: a key frame is made only under a layer, and both pointers are reset
            // together.
            m_key->layout = layout;
            layout->SetLayer(m_layer->Self());
            SetProperties(*layout->GetBinder(), layout.get(), w, 2);
        } else if (op == "timeline") {
            auto line = std::make_unique<Mise::TimeLine>();
            m_line = line.get();
            Layer().timeLines.push_back(std::move(line));
            SetProperties(Mise::TimeLine::StaticBinder(), m_line, w, 1);
        } else if (op == "entry") {
            if (w.size() != 3) throw Fault("entry FIRST SECOND");
            if (!m_line) throw Fault("an entry needs a time line");
            m_line->entries.emplace_back(Number(w[1]), Number(w[2]));
        } else if (op == "resource") {
            Need(w, 2, "resource CLASS PROPS");
            Resource(w);
        } else if (op == "nested") {
            // The cast gives null both when no resource has been made and when the latest one is
            // of another class, so one test covers both.
            auto* nesting = dynamic_cast<Mise::MiseFileResource*>(m_resource);
            if (!nesting) throw Fault("nested needs a nested-document resource before it");
            SetProperties(Mise::MiseFileResourceInfo::StaticBinder(), &nesting->nested, w, 1);
        } else if (op == "script") {
            // Setting m_script switches Build to passing raw lines to ScriptLine. The statement's
            // words are kept because its properties are set only after the source is complete.
            m_script = m_layer ? &m_layer->script : &m_doc->script;
            m_scriptWords = w;
            m_source.clear();
        } else {
            throw Fault("unknown statement: " + op);
        }
    }

    void Resource(const std::vector<std::string>& w) {
        Mise::SerializablePtr object = Mise::CreateByName(w[1]);
        auto* resource = dynamic_cast<Mise::Resource*>(object.get());
        if (!resource) throw Fault("no resource class is registered as " + w[1]);
        // Released only once the cast has succeeded, so an object of the wrong class is still
        // freed by its pointer. After this the reference from Self() keeps the resource in the
        // document.
        object.release();
        m_doc->resources.push_back(resource->Self());
        m_resource = resource;
        SetProperties(*resource->GetBinder(), resource, w, 2);
        // A new picture's source follows its image and is stored as -1: a source size the
        // description gives is stored as given instead.
        if (auto* picture = dynamic_cast<Mise::ImageResource*>(resource)) {
            // Looks through the same words again for the two keys; either one alone is enough.
            // SetProperties has already refused any word without '='.
            for (std::size_t i = 2; i < w.size(); ++i) {
                const std::string key = w[i].substr(0, w[i].find('='));
                if (key == "src_width" || key == "src_height") picture->sourceFollowsImage = false;
            }
        }
    }

    void ScriptLine(std::string_view line) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        const std::size_t last = line.find_last_not_of(" \t\r");
        // The trimmed line must be exactly "end": "  end" closes the script, "end if" is source. A
        // blank line has no first character to trim to, so it is tested first and kept as source.
        if (first == std::string_view::npos || line.substr(first, last - first + 1) != "end") {
            // The untrimmed line is kept, with its indentation and any carriage return.
            m_source.append(line);
            m_source += '\n';
            return;
        }
        // The source first: setting it empties filePath, which the properties may then name.
        m_script->SetSource(m_source.data(), int(m_source.size()));
        SetProperties(Mise::Script::StaticBinder(), m_script, m_scriptWords, 1);
        m_script = nullptr;
    }

    // A layer that names a resource the document does not hold would show nothing; resources
    // may be listed after the layers, so this is checked once the whole description is read.
    void CheckLayerResources() {
        for (std::size_t i = 0; i < m_doc->layers.size(); ++i) {
            const std::int32_t id = m_doc->layers[i]->resourceID;
            if (id == -1) continue;
            const bool held =
                std::any_of(m_doc->resources.begin(), m_doc->resources.end(),
                            [id](const Mise::ResourcePtr& r) { return r->resourceID == id; });
            if (held) continue;
            // Points the error at the layer's own line; by now m_lineNumber stands at the last
            // line of the description.
            m_lineNumber = m_layerLines[i];
            throw Fault("the layer's resourceID=" + std::to_string(id) +
                        " names no resource of the document");
        }
    }

    // A layer whose parent is not in the document, is the layer itself or hangs from it again
    // would not be shown where its author meant; parents may come after their children, so this
    // is checked once the whole description is read. Each layer's chain is walked once.
    void CheckLayerParents() {
        const auto& layers = m_doc->layers;
        std::map<std::int32_t, std::size_t> byID; // the first layer of an ID, as the reader takes
        for (std::size_t i = 0; i < layers.size(); ++i) byID.try_emplace(layers[i]->layerID, i);
        // OnPath marks the layers of the chain being walked now, Done those whose chain is known
        // to end. If 0 hangs from 1 and 1 from 2, the walk from 0 settles all three, and the walks
        // from 1 and 2 stop at once.
        enum class Mark { Unseen, OnPath, Done };
        std::vector<Mark> marks(layers.size(), Mark::Unseen);
        for (std::size_t start = 0; start < layers.size(); ++start) {
            std::vector<std::size_t> path;
            for (std::size_t at = start; marks[at] != Mark::Done;) {
                // Back at a layer of this same walk: the loop starts there, and what came before
                // only leads into it. With the path 0, 1, 2 and layer 2 hanging from 1, the loop
                // passed on is 1, 2.
                if (marks[at] == Mark::OnPath)
                    RefuseLoop({std::find(path.begin(), path.end(), at), path.end()});
                marks[at] = Mark::OnPath;
                path.push_back(at);
                const std::int32_t parentID = layers[at]->parentID;
                // Any negative parentID ends the chain, not just -1.
                if (parentID < 0) break;
                const auto parent = byID.find(parentID);
                // RefuseParent does not return, so parent can be dereferenced on the next line.
                if (parent == byID.end()) RefuseParent(at, "names no layer of the document");
                // Caught here to get a plainer message; otherwise it would be reported as a loop
                // of one layer.
                if (parent->second == at) RefuseParent(at, "names the layer itself");
                at = parent->second;
            }
            // Reached only when the walk found no loop, whether it ended at a layer without a
            // parent or at one already Done.
            for (std::size_t i : path) marks[i] = Mark::Done;
        }
    }

    [[noreturn]] void RefuseParent(std::size_t layer, const std::string& why) {
        m_lineNumber = m_layerLines[layer];
        throw Fault("the layer's parentID=" + std::to_string(m_doc->layers[layer]->parentID) +
                    " " + why);
    }

    // The loop is said from the layer that comes first in the description.
    [[noreturn]] void RefuseLoop(std::vector<std::size_t> loop) {
        // Rotating keeps the order of the chain while the lowest index comes to the front: 3, 1, 2
        // becomes 1, 2, 3.
        std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
        std::string chain = "layerID " + std::to_string(m_doc->layers[loop[0]]->layerID);
        // Runs one step past the end, and the modulo brings it back to the first layer, so the
        // loop is seen to close: "layerID 1 -> 2 -> 3 -> 1".
        for (std::size_t i = 1; i <= loop.size(); ++i)
            chain += " -> " + std::to_string(m_doc->layers[loop[i % loop.size()]]->layerID);
        RefuseParent(loop[0], "closes a loop of parents: " + chain);
    }

    // Key frames and time lines reach the current layer through here, so either statement before
    // the first layer, or right after a document statement, is refused.
    Mise::Layer& Layer() {
        if (!m_layer) throw Fault("no layer to add to");
        return *m_layer;
    }

    // Checks only the least number of words, since PROPS may follow; the expected form serves as
    // the message.
    static void Need(const std::vector<std::string>& w, std::size_t n, const char* form) {
        if (w.size() < n) throw Fault(form);
    }

    LayerLinks m_links;
    std::unique_ptr<Mise::MiseData> m_doc;
    // Raised before each line is handled, so the first line is 1.
    int m_lineNumber = 0;
    // The description line of each layer, in document order.
    std::vector<int> m_layerLines;
    // These three do not own their objects and are null while there is no such current object.
    Mise::Layer* m_layer = nullptr;
    Mise::KeyFrame* m_key = nullptr;
    Mise::TimeLine* m_line = nullptr;
    // No statement clears this, so a nested statement may still follow after layers have come in
    // between.
    Mise::Resource* m_resource = nullptr;
    // While a script's lines are read: that script, its statement and its source so far.
    Mise::Script* m_script = nullptr;
    std::vector<std::string> m_scriptWords;
    std::string m_source;
};

} // namespace

// The binders are registered first because layout and resource statements look up classes by name.
// On failure the half-built document is freed with the Builder and null is returned; on success
// error is left untouched.
std::unique_ptr<Mise::MiseData> BuildMiseDocument(std::string_view description, std::string& error,
                                                  LayerLinks links) {
    Mise::RegisterModelBinders();
    try {
        return Builder(links).Build(description);
    } catch (const Fault& fault) {
        error = fault.what();
        return nullptr;
    }
}

// An empty result means failure, with the reason in error.
std::vector<std::uint8_t> MiseDocumentBytes(std::string_view description, std::string& error,
                                            LayerLinks links) {
    std::unique_ptr<Mise::MiseData> doc = BuildMiseDocument(description, error, links);
    if (!doc) return {};
    Mise::MemoryWriter out;
    if (!doc->SaveFile(&out)) {
        error = "the document cannot be saved";
        return {};
    }
    return out.TakeBytes();
}

// The file is written only after the whole document has been built and serialised, so a refused
// description leaves a file already at path as it was.
bool WriteMiseDocument(std::string_view description, const std::string& path, std::string& error,
                       LayerLinks links) {
    const std::vector<std::uint8_t> bytes = MiseDocumentBytes(description, error, links);
    if (bytes.empty()) return false;
    std::string why;
    if (!WriteBytes(path, bytes, &why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    return true;
}

} // namespace Tools
