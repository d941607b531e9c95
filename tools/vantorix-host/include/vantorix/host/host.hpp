#pragma once
// A small OFX host: it loads a plug-in library, serves the suites a plug-in fetches, keeps the
// property sets, parameter sets, clips and images that the actions work on, and runs actions.
// Any suite, suite version or single suite function can be left out, and chosen calls can be made
// to fail with a chosen status, so that a plug-in's handling of a poor host can be tested.

#include "vantorix/ofx/ofx_api.hpp"
#include "vantorix/platform/library.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace vantorix::host {

// One element of a property: a pointer, a text (any bytes), a double or an int.
using Value = std::variant<void*, std::string, double, int>;

class Host;

class PropertySet {
public:
    PropertySet(Host& host, std::string label);
    ~PropertySet();
    PropertySet(const PropertySet&) = delete;
    PropertySet& operator=(const PropertySet&) = delete;

    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    const std::string& label() const { return label_; }
    Host& host() const { return *host_; }

    // Host-side access: no event, no failure rule.
    void set(std::string_view name, Value value, int index = 0);
    void set_all(std::string_view name, std::vector<Value> values);
    void erase(std::string_view name);
    bool has(std::string_view name) const;
    std::optional<Value> get(std::string_view name, int index = 0) const;
    std::vector<Value> get_all(std::string_view name) const;
    template <class T>
    std::optional<T> get_as(std::string_view name, int index = 0) const {
        auto v = get(name, index);
        if (!v || !std::holds_alternative<T>(*v)) return std::nullopt;
        return std::get<T>(*v);
    }
    std::vector<std::string> names() const;

    // The raw store, for the suite functions (callers hold the host lock).
    std::map<std::string, std::vector<Value>, std::less<>>& values() { return values_; }

private:
    Host* host_;
    std::string label_;
    std::map<std::string, std::vector<Value>, std::less<>> values_;
};

class Param {
public:
    Param(Host& host, std::string type, std::string name);
    ~Param();
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;
    std::string type;
    std::string name;
    PropertySet props;
    Value value;                           // int for booleans and integers, double, or text
    std::map<double, Value> keys;          // keyframes set with paramSetValueAtTime
    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
};

class ParamSet {
public:
    ParamSet(Host& host, std::string label);
    ~ParamSet();
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;
    PropertySet props;
    std::vector<std::unique_ptr<Param>> params;  // in definition order
    Param* find(std::string_view name);
    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
};

// What the images fetched from a clip look like, at full size (a render whose images come at its
// render scale scales the size, the bounds and the row bytes). The odd settings let tests hand the
// plug-in impossible layouts or formats it did not ask for.
struct ImageSpec {
    int width = 16;
    int height = 8;
    std::string pixel_depth = "OfxBitDepthFloat";
    // "OfxImageComponentRGBA", "OfxImageComponentRGB" or "OfxImageComponentAlpha": the pixels hold
    // that many components.
    std::string components = "OfxImageComponentRGBA";
    std::optional<int> row_bytes;  // default: width x bytes per pixel
    std::optional<OfxRectI> bounds;  // default: (0, 0, width, height)
    bool null_data = false;
    // Frames of this video file (frame = the time less the clip's first frame, rounded down,
    // decoded by ffmpeg and scaled to the image's size) instead of black images; a frame that
    // cannot be read fails the fetch.
    std::optional<std::string> video;
    // A smooth picture instead of black (same at every time, see test_pattern), sampled at the
    // centre of each pixel in full-size coordinates, so that an image at a render scale shows
    // what the full-size one shows, only coarser.
    bool pattern = false;
    // Every new image starts with this colour (components 0..1) instead of zeros: a marker that
    // shows which pixels a plug-in left unwritten.
    std::optional<std::array<float, 4>> fill;
};

// The test pattern's component `c` (0..3: red, green, blue, alpha) at full-size pixel
// coordinates (x, y), OFX row 0 at the bottom: sinusoids with periods of 61 to 173 pixels between
// 0.1 and 0.9, alpha 1. Smooth enough that averaging 4 x 4 pixels changes it by under a level.
float test_pattern(double x, double y, int c);

// Components per pixel of an OFX components name: RGBA 4, RGB 3, Alpha 1 (4 for another name).
int component_count(std::string_view components);

// The spec of the images fetched at `scale` (none: full size): the size and bounds scaled and
// rounded outwards, rows padded as much as the full-size ones.
ImageSpec image_spec_at(const ImageSpec& full, std::optional<OfxPointD> scale);

// Pixel buffers of released images, kept for the next fetches (see Clip::keep_images). Used under
// the host's lock.
struct KeptBuffers {
    std::vector<std::vector<std::byte>> free;
};

class Clip {
public:
    Clip(Host& host, std::string name);
    ~Clip();
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;
    std::string name;
    PropertySet props;
    ImageSpec spec;
    OfxRectD region_of_definition{0, 0, 16, 8};
    // Set: as hosts keep their frame buffers, an image's pixel buffer comes from an image released
    // earlier with the same size (not cleared: it holds what was last in it) and goes back when
    // the image is released; an output image is then not handed back in the render's result.
    bool keep_images = false;
    std::shared_ptr<KeptBuffers> kept_buffers = std::make_shared<KeptBuffers>();
    // Set: a fetch at a time outside the clip's "OfxImageEffectPropFrameRange" fails, as a
    // sequence that holds no image there.
    bool only_in_range = false;
    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
    // The output clip is the one the plug-in writes: its images come back to the host when they
    // are released.
    bool is_output() const { return name == "Output"; }
};

// A fetched image or texture; its handle is its property set.
class Image {
public:
    Image(Host& host, std::string label);
    PropertySet props;
    std::vector<std::byte> pixels;
    bool texture = false;
    bool output = false;  // fetched from the output clip: kept by the host when released
    int thread = 0;       // the host's number of the thread that fetched it
    ImageSpec spec;       // the layout the pixels have
    void* cl_memory = nullptr;  // in an OpenCL render: the OpenCL buffer the plug-in gets instead
    std::shared_ptr<KeptBuffers> kept_by;  // the clip's buffers, when it keeps its images
};

// An output image as the plug-in left it when it released it: `pixels` holds `spec.height` rows of
// |row_bytes| bytes in memory order (with a negative stride the first row in memory is the top).
struct RenderedImage {
    ImageSpec spec;
    int row_bytes = 0;
    double time = 0;
    std::vector<std::byte> pixels;
};

// A descriptor or an instance of the effect.
class Effect {
public:
    Effect(Host& host, bool descriptor, std::string label);
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;
    bool descriptor;
    PropertySet props;
    ParamSet params;
    std::vector<std::unique_ptr<Clip>> clips;
    Clip& add_clip(std::string name);
    Clip* find_clip(std::string_view name);
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
};

struct FailRule {
    std::string function;                 // a suite function's OFX name, e.g. "propSetString"
    std::optional<std::string> property;  // only calls about this property (or parameter, clip)
    std::optional<int> index;             // only calls at this index
    OfxStatus status;
};

// One suite call or action as the host saw it: which thread made it (1 is the first thread that
// called the host, normally its main thread) and what it was.
struct ThreadCall {
    int thread;
    std::string what;
};

struct ImageCounts {
    int images_fetched = 0;
    int images_released = 0;
    int textures_loaded = 0;
    int textures_freed = 0;
    int bad_releases = 0;  // releases of handles that were not (or no longer) live
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- What is served ----
    void omit_suite(std::string name, int version = 0);  // version 0: every version
    void omit_function(std::string function);
    void fail(std::string function, OfxStatus status, std::optional<std::string> property = std::nullopt,
              std::optional<int> index = std::nullopt);
    void clear_failures();
    void set_abort(bool abort);

    // ---- The host's own objects ----
    OfxHost* ofx_host() { return &ofx_host_; }
    PropertySet& properties() { return *properties_; }
    Effect& create_effect(bool descriptor, std::string label);
    void destroy_effect(Effect& effect);
    PropertySet& create_property_set(std::string label);
    void destroy_property_set(PropertySet& set);

    // ---- What the host saw ----
    std::vector<std::string> events() const;
    void clear_events();
    ImageCounts image_counts() const;
    std::size_t live_images() const;
    std::vector<std::string> messages() const;
    // Every suite call and action since the host was made (or the record was cleared), in order.
    std::vector<ThreadCall> thread_calls() const;
    void clear_thread_calls();
    // The host's number for the calling thread (see ThreadCall).
    int thread_index() const;
    // Parameters the plug-in changed (paramSetValue, paramSetValueAtTime, paramDeleteAllKeys)
    // since the last call, in order, each once; the host answers each with a "plug-in edited"
    // InstanceChanged.
    std::vector<Param*> take_plugin_edits();

    // ---- For the suite functions ----
    void event(std::string text);
    std::optional<OfxStatus> failure_for(std::string_view function, std::string_view property = {}, int index = -1) const;
    const void* fetch_suite(std::string_view name, int version);
    Image& add_image(std::unique_ptr<Image> image);
    bool release_image(OfxPropertySetHandle handle, bool texture);
    bool aborting() const { return abort_; }
    void add_message(std::string text);
    void record_call(std::string what) const;
    void note_plugin_edit(Param& param);
    // The output image the calling thread released last, taken out of the host's keeping; none
    // when this thread released none since.
    std::optional<RenderedImage> take_rendered();

    // ---- OpenCL rendering ----
    // Makes the host's own OpenCL context and in-order queue on the first device the system's
    // OpenCL loader offers (loaded at run time) and announces OpenCL render support. In an OpenCL
    // render the images the plug-in fetches are OpenCL buffers of that context (the output read
    // back when it is released). `short_output` makes output buffers half their size, so that the
    // plug-in must refuse them. The error names what is missing.
    std::expected<void, std::string> enable_opencl(bool short_output = false);
    bool opencl_enabled() const { return opencl_ != nullptr; }
    void* opencl_queue() const;
    // Called by the suite functions: the OpenCL buffer of a fetched image (on the fetching thread's
    // OpenCL render), and its release with the read-back of an output.
    void attach_opencl_memory(Image& image);
    // Marks the calling thread's render as an OpenCL one (Session::render sets and clears it).
    static void set_opencl_render_on_this_thread(bool on);
    // The render scale at which the calling thread's fetches make their images, none for full-size
    // images (Session::render sets and clears it).
    static void set_image_scale_on_this_thread(std::optional<OfxPointD> scale);
    static std::optional<OfxPointD> image_scale_on_this_thread();
    // Images and textures of clips other than the output fetched by the calling thread since the
    // last call; counting starts afresh.
    int take_source_fetches();
    void release_opencl_memory(Image& image);
    struct OpenCl;

private:
    OfxHost ofx_host_{};
    std::unique_ptr<PropertySet> properties_;
    std::set<std::pair<std::string, int>> omitted_suites_;
    std::set<std::string, std::less<>> omitted_functions_;
    std::vector<FailRule> failures_;
    bool abort_ = false;
    std::vector<std::unique_ptr<Effect>> effects_;
    std::vector<std::unique_ptr<PropertySet>> property_sets_;
    std::map<const void*, std::unique_ptr<Image>> images_;
    std::vector<std::string> events_;
    std::vector<std::string> messages_;
    mutable std::vector<ThreadCall> calls_;
    mutable std::map<std::thread::id, int> thread_numbers_;
    std::vector<Param*> plugin_edits_;
    std::map<int, RenderedImage> rendered_;  // by the releasing thread's number
    std::map<int, int> source_fetches_;      // by the fetching thread's number
    std::shared_ptr<OpenCl> opencl_;
    ImageCounts counts_;
    // The tables handed out stay alive (and unchanged) for the host's life.
    std::vector<std::shared_ptr<void>> tables_;

    friend bool omitted(const Host& host, std::string_view function);
};

// The folder of a bundle's "Contents" that holds the binary for the system this host runs on
// ("Linux-x86-64", "Win64").
std::string_view bundle_architecture();

// A loaded plug-in library (or, for in-process tests, the two entry points of one). Copies share
// the library; the last copy unloads it, after which no pointer the plug-in handed out may be used.
// A bundle's files can be removed only once it is unloaded (Windows keeps a loaded DLL's file).
class Module {
public:
    // `path` is a bundle folder ("X.ofx.bundle") or the binary inside it.
    static std::expected<Module, std::string> open(const std::filesystem::path& path);
    static Module from_entry_points(int (*get_number)(), OfxPlugin* (*get_plugin)(int));

    int number_of_plugins() const;
    OfxPlugin* plugin(int nth) const;
    const std::filesystem::path& binary() const { return binary_; }
    // Drops this copy's share of the library; its entry points answer 0 and null afterwards.
    void unload();

private:
    std::filesystem::path binary_;
    std::shared_ptr<platform::DynamicLibrary> library_;
    int (*get_number_)() = nullptr;
    OfxPlugin* (*get_plugin_)(int) = nullptr;
};

// The binary inside a bundle folder; other paths are returned unchanged.
std::filesystem::path bundle_binary(const std::filesystem::path& path);

struct ActionRecord {
    std::string action;
    OfxStatus status;
    int thread = 0;  // the host's thread number (see ThreadCall)
};

// The in-arguments of one Render action. A real host renders in CPU mode unless it declared and
// the plug-in accepted a GPU mode; the four flags let a test ask for each mode.
struct RenderArgs {
    // (with `opencl_enabled` and a host made for OpenCL, the host's queue goes with the in-args and
    // the images are OpenCL buffers)
    double time = 0;
    OfxPointD render_scale{1.0, 1.0};
    std::optional<OfxRectI> render_window;  // default: the output clip's image bounds
    // Set: the images come at the render scale (their bounds the scaled full-size bounds), as
    // proxy renders in Nuke and Natron; otherwise they keep their full size whatever the scale.
    bool images_at_scale = false;
    std::string field = "OfxImageFieldNone";
    int opengl_enabled = 0;
    int opencl_enabled = 0;
    int cuda_enabled = 0;
    int metal_enabled = 0;
    // A CPU render of the whole output at `time`.
    static RenderArgs at(double time) {
        RenderArgs args;
        args.time = time;
        return args;
    }
};

struct RenderResult {
    OfxStatus status = 0;
    // The output image the plug-in fetched and released during this render, when it did.
    std::optional<RenderedImage> output;
    // Images (or textures) of the other clips the plug-in fetched during this render.
    int source_fetches = 0;
    bool retried_on_cpu = false;  // set by a caller that rendered again in CPU mode
};

// One plug-in record driven through its actions by one host. Render may be called from several
// threads at once; the other actions belong to one thread at a time.
class Session {
public:
    Session(Host& host, const OfxPlugin& plugin);
    // A host that closes with an instance still open destroys it first.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void set_host();
    // The "OfxPluginPropFilePath" the descriptor and instances get (a real host gives the bundle's
    // folder); "/usr/OFX/Plugins/Vantorix.ofx.bundle" unless set.
    void set_plugin_file_path(std::string path) { plugin_file_path_ = std::move(path); }
    // A value the next instance's parameter has when CreateInstance runs, as a host gives the
    // values saved with its project.
    void set_saved_value(std::string name, Value value) { saved_values_[std::move(name)] = std::move(value); }
    // Any action name (also unregistered ones), with the handle and argument sets given.
    OfxStatus run(const char* action, const void* handle = nullptr, PropertySet* in_args = nullptr,
                  PropertySet* out_args = nullptr);
    OfxStatus load();
    OfxStatus unload();
    OfxStatus describe();
    OfxStatus describe_in_context(const std::string& context = "OfxImageEffectContextFilter");
    // Makes an instance of the described effect (with the clips the descriptor defined, or
    // "Source" and "Output" when it defined none) and runs CreateInstance on it.
    OfxStatus create_instance();
    OfxStatus destroy_instance();
    OfxStatus purge_caches();
    // Render of the instance with `args`; what the plug-in wrote into the output comes back in the
    // result. Safe to call from several threads at once.
    RenderResult render(const RenderArgs& args);
    // GetRegionOfDefinition of the instance at `time`; the region written is kept in last_region.
    OfxStatus get_region_of_definition(double time = 0.0);
    const std::optional<OfxRectD>& last_region() const { return last_region_; }
    // InstanceChanged of the parameter `name` for `reason` ("OfxChangeUserEdited",
    // "OfxChangePluginEdited", "OfxChangeTime"), between BeginInstanceChanged and
    // EndInstanceChanged, as hosts send it.
    OfxStatus instance_changed(const std::string& name, const std::string& reason = "OfxChangeUserEdited",
                               double time = 0.0);
    // A user's edit: the parameter takes `value` (none for a push button), then InstanceChanged.
    OfxStatus user_edit(const std::string& name, std::optional<Value> value = std::nullopt);
    // What the host sent after actions: one "plug-in edited" InstanceChanged per parameter the
    // plug-in set, in order ("InstanceChanged NAME -> STATUS").
    const std::vector<std::string>& plugin_edit_replies() const { return plugin_edit_replies_; }
    // A short name (Load, Describe, DescribeInContext, CreateInstance, DestroyInstance, PurgeCaches,
    // Unload) or an OFX action name, run with the fitting handle.
    OfxStatus run_named(std::string_view name);

    Effect* descriptor() const { return descriptor_; }
    // Whether CreateInstance ran and DestroyInstance has not since.
    bool instance_open() const { return instance_open_; }
    Effect* instance() const { return instance_; }
    // Read it once no render runs any more.
    const std::vector<ActionRecord>& history() const { return history_; }

private:
    Effect& ensure_descriptor();
    Host& host_;
    const OfxPlugin& plugin_;
    void deliver_plugin_edits();
    std::string plugin_file_path_ = "/usr/OFX/Plugins/Vantorix.ofx.bundle";
    std::map<std::string, Value> saved_values_;
    std::mutex history_mutex_;  // history_ and plugin_edit_replies_, which render threads append to
    bool instance_open_ = false;
    std::optional<OfxRectD> last_region_;
    std::vector<std::string> plugin_edit_replies_;
    Effect* descriptor_ = nullptr;
    Effect* instance_ = nullptr;
    std::vector<ActionRecord> history_;
};

// "kOfxStatOK", "kOfxStatReplyDefault" … or the number for values outside the standard's.
std::string status_name(OfxStatus status);

}  // namespace vantorix::host
