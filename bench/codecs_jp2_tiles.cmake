qv_bench(codecs_jp2_tiles DEPS imaging_codecs)
