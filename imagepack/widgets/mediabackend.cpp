#include "mediabackend.h"

#include <gst/gst.h>

namespace mediabackend {

void Prepare() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    // A worker that finds no more work in its pool then ends instead of parking in the shared queue.
    g_thread_pool_set_max_unused_threads(0);
}

bool DecodesExtension(const QString& extension) {
    if (extension.isEmpty()) return false;
    // Qt's backend has normally initialised the library already; a second call does nothing.
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) return false;
    const QByteArray wanted = extension.toLower().toUtf8();

    GList* takers = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DEMUXER | GST_ELEMENT_FACTORY_TYPE_PARSER | GST_ELEMENT_FACTORY_TYPE_DECODER,
        GST_RANK_MARGINAL);
    GList* finders = gst_type_find_factory_get_list();
    bool found = false;
    for (GList* item = finders; item && !found; item = item->next) {
        auto* finder = GST_TYPE_FIND_FACTORY(item->data);
        const gchar* const* extensions = gst_type_find_factory_get_extensions(finder);
        bool claims = false;
        for (int i = 0; extensions && extensions[i] && !claims; ++i)
            claims = g_ascii_strcasecmp(extensions[i], wanted.constData()) == 0;
        GstCaps* caps = claims ? gst_type_find_factory_get_caps(finder) : nullptr;
        if (!caps) continue;
        GList* accepting = gst_element_factory_list_filter(takers, caps, GST_PAD_SINK, FALSE);
        found = accepting != nullptr;
        gst_plugin_feature_list_free(accepting);
    }
    gst_plugin_feature_list_free(finders);
    gst_plugin_feature_list_free(takers);
    return found;
}

void ReleaseIdleThreads() {
    g_thread_pool_stop_unused_threads();
}

} // namespace mediabackend
