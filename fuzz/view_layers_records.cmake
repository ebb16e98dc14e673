qv_fuzz(view_layers_records DEPS imaging_view)
