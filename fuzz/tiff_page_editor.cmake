qv_fuzz(tiff_page_editor DEPS imaging_codecs)
