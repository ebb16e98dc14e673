qv_bench(vector_memo_names DEPS imaging_vector)
