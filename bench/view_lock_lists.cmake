qv_bench(view_lock_lists DEPS imaging_view)
