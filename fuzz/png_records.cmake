qv_fuzz(png_records DEPS imaging_io)
