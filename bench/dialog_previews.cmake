qv_bench(dialog_previews DEPS imaging_codecs)
